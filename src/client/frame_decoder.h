// Decodes complete LAN pictures on a thread of its own, so the window thread that receives
// them and carries the viewer's input never waits behind a decode. Only the newest picture
// matters: one that arrives while another is still waiting replaces it, except that a region
// never replaces a waiting key picture (the regions after it are pasted into it; each region
// covers all that changed since its key, so the next one makes up for the dropped one).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "media/newest_slot.h"
#include "media/picture.h"
#include "protocol/bytes.h"
#include "protocol/video_messages.h"

namespace kelu::client {

using media::DecodedFrame;

class FrameDecoder {
public:
    // Turns a JPEG into pixels (the client passes decode_jpeg).
    using Decode = std::function<bool(protocol::ByteView, DecodedFrame&)>;
    // Where a region chunk picture goes; nothing for a picture of VideoChunks.
    using Placement = std::optional<protocol::RegionPlacement>;
    // Gets each picture decoded at the size it was announced with, on the decoding thread. It
    // may swap the picture's buffer for another one (the next decode overwrites it).
    using Deliver = std::function<void(DecodedFrame&, const Placement&)>;
    // Run on the decoding thread when it starts and before it ends (the client sets up COM).
    struct ThreadHooks {
        std::function<void()> enter;
        std::function<void()> leave;
    };

    FrameDecoder(Decode decode, Deliver deliver, ThreadHooks hooks = {});
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    // Hands a complete JPEG of width x height over. `jpeg` is swapped with a free buffer (no
    // copy; the caller may refill it). The thread starts on first use; when it cannot, the
    // picture is decoded here instead, so nothing is lost. Called from one thread at a time.
    void submit(std::vector<std::uint8_t>& jpeg, std::uint16_t width, std::uint16_t height,
                const Placement& place = std::nullopt);

    // Ends the thread once the picture it is decoding is delivered; later pictures are
    // decoded on the caller's thread.
    void stop();

    // Pictures replaced before the thread got to them.
    std::uint64_t dropped() const { return slot_.dropped(); }

private:
    struct Encoded {
        std::vector<std::uint8_t> jpeg;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        Placement place;
    };
    friend void swap(Encoded& a, Encoded& b) noexcept {
        a.jpeg.swap(b.jpeg);
        std::swap(a.width, b.width);
        std::swap(a.height, b.height);
        std::swap(a.place, b.place);
    }

    void run();
    // Decodes `e` into `out` and delivers it when its size is the announced one.
    void decode_and_deliver(const Encoded& e, DecodedFrame& out);

    const Decode decode_;
    const Deliver deliver_;
    const ThreadHooks hooks_;
    media::NewestSlot<Encoded> slot_;
    Encoded next_;                 // submit's buffer; callers take turns
    DecodedFrame inline_picture_;  // for decodes on the caller's thread
    // Lock order: start_mutex_ before the slot's own lock.
    std::mutex start_mutex_;
    std::thread thread_;    // guarded by start_mutex_
    bool stopped_ = false;  // guarded by start_mutex_
};

}  // namespace kelu::client
