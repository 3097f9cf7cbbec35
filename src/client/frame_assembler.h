// Reassembles video chunks (layout in protocol/messages.h) into one JPEG and decodes it.
// Holds at most one frame in progress: a chunk of another frame, or a frame older than 120 ms,
// abandons it. With repair on (the host resends chunks asked for), a frame is kept up to a
// second while its missing chunks are asked for, and chunks of an older frame are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "media/picture.h"
#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "protocol/video_messages.h"

namespace kelu::client {

using media::DecodedFrame;

class FrameAssembler {
public:
    using Clock = std::chrono::steady_clock;
    // Turns a complete JPEG into pixels; the client passes decode_jpeg.
    using Decoder = std::function<bool(protocol::ByteView, DecodedFrame&)>;

    static constexpr std::chrono::milliseconds kMaxFrameAge{120};
    static constexpr std::chrono::milliseconds kRepairFrameAge{1000};
    // A request goes out once no chunk came for kRepairQuiet, again every kRepairRetry.
    static constexpr std::chrono::milliseconds kRepairQuiet{15};
    static constexpr std::chrono::milliseconds kRepairRetry{60};
    static constexpr int kMaxRepairRequests = 8;

    explicit FrameAssembler(Decoder decode) : decode_(std::move(decode)) {}

    // True when this chunk completed a frame and it decoded into `out`.
    bool add_chunk(protocol::ByteView payload, DecodedFrame& out) {
        return add_chunk(payload, out, Clock::now());
    }
    bool add_chunk(protocol::ByteView payload, DecodedFrame& out, Clock::time_point now);

    // True when this chunk completed a frame whose JPEG header announces the size its chunks
    // did: the JPEG is swapped into `jpeg` (the assembler keeps the old buffer for the next
    // frame) and its size given, for decoding elsewhere.
    bool add_chunk_jpeg(protocol::ByteView payload, std::vector<std::uint8_t>& jpeg,
                        std::uint16_t& width, std::uint16_t& height) {
        return add_chunk_jpeg(payload, jpeg, width, height, Clock::now());
    }
    bool add_chunk_jpeg(protocol::ByteView payload, std::vector<std::uint8_t>& jpeg,
                        std::uint16_t& width, std::uint16_t& height, Clock::time_point now);

    // The same for a VideoRegionChunk: the completed picture's placement is given with it. A
    // frame number carries either kind of chunk; a chunk of the other kind starts over.
    bool add_region_chunk_jpeg(protocol::ByteView payload, std::vector<std::uint8_t>& jpeg,
                               protocol::RegionPlacement& place, Clock::time_point now);

    void drop_if_stale() { drop_if_stale(Clock::now()); }
    void drop_if_stale(Clock::time_point now);
    void reset();

    void set_repair(bool on);
    // When a request for the frame in progress is due: its number and the indices it misses
    // (at most `max`, lowest first). Counts as a request made at `now`.
    bool take_repair_request(Clock::time_point now, std::uint8_t& frame_number,
                             std::vector<std::uint16_t>& indices, std::size_t max);

    // When the frame in progress next needs a look (a repair request, or its drop when it got
    // too old); nothing while no frame is in progress.
    std::optional<Clock::time_point> next_due() const;

    // State of the frame in progress (0 when idle).
    std::uint16_t expected_count() const;
    std::uint16_t received_count() const;

private:
    // Takes the chunk; true when it completed a frame whose JPEG (in jpeg_, of the size in
    // done_width_ x done_height_) may be decoded.
    bool add_chunk_locked(const protocol::VideoChunk& chunk,
                          const std::optional<protocol::RegionPlacement>& place,
                          Clock::time_point now);
    bool add_chunk_locked(protocol::ByteView payload, Clock::time_point now);
    void reset_locked();
    Clock::duration max_age() const { return repair_ ? kRepairFrameAge : kMaxFrameAge; }

    Decoder decode_;
    mutable std::mutex mutex_;  // guards everything below; taken before the log lock
    // Slots keep their capacity between frames; a slot is filled when it holds bytes.
    std::vector<std::vector<std::uint8_t>> chunks_;
    std::uint16_t expected_count_ = 0;
    std::uint16_t received_count_ = 0;
    std::uint32_t total_size_ = 0;
    std::uint8_t frame_id_ = 0;
    std::uint16_t announced_width_ = 0;
    std::uint16_t announced_height_ = 0;
    std::optional<protocol::RegionPlacement> place_;  // of the frame in progress, if a region
    Clock::time_point started_at_{};
    bool repair_ = false;
    Clock::time_point last_chunk_at_{};
    Clock::time_point last_request_at_{};
    int requests_ = 0;
    std::vector<std::uint8_t> jpeg_;  // the joined frame, reused
    std::uint16_t done_width_ = 0;    // the size the last completed frame announced
    std::uint16_t done_height_ = 0;
    std::optional<protocol::RegionPlacement> done_place_;
};

}  // namespace kelu::client
