/*
 * Collects the chunks of one frame into indexed slots, joins them in index order once every slot
 * is filled, and hands the JPEG on for decoding here or elsewhere. The public add methods take the
 * mutex and share one locked routine, which decides whether a chunk belongs to the frame in
 * progress, starts a new one or is ignored. A received count of zero means idle. With repair on,
 * the client loop can ask next_due when to look again and take_repair_request which chunks to ask
 * for.
 */
#include "client/frame_assembler.h"

#include <cstring>

#include "media/jpeg_decode.h"
#include "protocol/messages.h"

namespace kelu::client {

namespace {
constexpr std::size_t kKeptSlots = 1024;      // frames of up to ~900 KB stay allocation-free
constexpr std::size_t kKeptSlotBytes = 2048;  // a regular chunk carries 884 bytes
}  // namespace

bool FrameAssembler::add_chunk_locked(protocol::ByteView payload, Clock::time_point now) {
    const auto chunk = protocol::read_video_chunk(payload);
    return chunk && add_chunk_locked(*chunk, std::nullopt, now);
}

bool FrameAssembler::add_chunk_locked(const protocol::VideoChunk& chunk,
                                      const std::optional<protocol::RegionPlacement>& place,
                                      Clock::time_point now) {
    const std::uint8_t frame_id = chunk.frame_number;
    const std::uint16_t index = chunk.chunk_index;
    const std::uint16_t count = chunk.chunk_count;
    const std::uint32_t total = chunk.frame_size;
    const protocol::ByteView data = chunk.data;

    // A frame exactly at its age limit still counts as in progress. One past it gets no protection
    // from older numbers, since the next step abandons it anyway.
    const bool in_progress = received_count_ != 0 && now - started_at_ <= max_age();
    if (repair_ && in_progress && frame_id != frame_id_) {
        // Frame numbers wrap at 256: one up to 127 behind the frame in progress is older (a
        // late repair of a copy already replaced) and must not abandon the newer one.
        const auto behind = static_cast<std::uint8_t>(frame_id_ - frame_id);
        // With frame 2 in progress, 254 gives 2 - 254 = 4 modulo 256, so it is older and ignored;
        // 5 gives 253, so it is newer and replaces frame 2.
        if (behind != 0 && behind < 128) return false;
    }
    // Any disagreement in number, chunk count, total size or placement means another frame. Plain
    // chunks carry no placement, so a plain and a region chunk with the same number never mix.
    if (received_count_ != 0 &&
        (now - started_at_ > max_age() || frame_id != frame_id_ || count != expected_count_ ||
         total != total_size_ || place != place_)) {
        reset_locked();
    }
    if (received_count_ == 0) {
        frame_id_ = frame_id;
        expected_count_ = count;
        total_size_ = total;
        announced_width_ = chunk.width;
        announced_height_ = chunk.height;
        place_ = place;
        // Slots are only added here, never removed, so those left from earlier frames keep their
        // capacity. The frame's age runs from this first chunk, not from the latest one.
        if (chunks_.size() < count) chunks_.resize(count);
        started_at_ = now;
    }
    std::vector<std::uint8_t>& slot = chunks_[index];
    // Resent chunks can arrive twice. Counting only newly filled slots keeps the received count
    // equal to the number of distinct chunks, which the completeness test below relies on.
    if (!slot.empty()) return false;  // duplicate: keep the first copy
    slot.assign(data.begin(), data.end());
    ++received_count_;
    last_chunk_at_ = now;
    if (received_count_ < expected_count_) return false;

    bool complete = false;
    std::uint64_t sum = 0;
    for (std::uint16_t i = 0; i < expected_count_; ++i) sum += chunks_[i].size();
    // All slots being filled is not enough: their lengths must also add up to the announced frame
    // size. On a mismatch the frame is dropped whole and false returned.
    if (sum == total_size_) {
        jpeg_.clear();
        for (std::uint16_t i = 0; i < expected_count_; ++i) {
            jpeg_.insert(jpeg_.end(), chunks_[i].begin(), chunks_[i].end());
        }
        // Handed on only when the picture's own header announces the size the chunks did.
        complete = media::looks_like_jpeg(jpeg_) &&
                   media::jpeg_matches_announced_size(jpeg_, announced_width_, announced_height_);
    }
    // Saved before the reset, which clears the announced size and the placement; the public
    // methods read these copies under the same lock.
    done_width_ = announced_width_;
    done_height_ = announced_height_;
    done_place_ = place_;
    reset_locked();
    return complete;
}

// The decoder runs with the mutex held, so other calls on the assembler wait for it. `out` may
// have been written even when this returns false.
bool FrameAssembler::add_chunk(protocol::ByteView payload, DecodedFrame& out,
                               Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Kept only when the decoder agrees with the announced size.
    return add_chunk_locked(payload, now) && decode_ && decode_(jpeg_, out) &&
           out.width == done_width_ && out.height == done_height_;
}

bool FrameAssembler::add_chunk_jpeg(protocol::ByteView payload, std::vector<std::uint8_t>& jpeg,
                                    std::uint16_t& width, std::uint16_t& height,
                                    Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (!add_chunk_locked(payload, now)) return false;
    // The caller's old buffer becomes the join buffer; its contents do not matter, because it is
    // cleared before the next frame is joined.
    jpeg.swap(jpeg_);
    width = done_width_;
    height = done_height_;
    return true;
}

bool FrameAssembler::add_region_chunk_jpeg(protocol::ByteView payload,
                                           std::vector<std::uint8_t>& jpeg,
                                           protocol::RegionPlacement& place,
                                           Clock::time_point now) {
    // Parsed before the lock is taken, as this touches no shared state.
    const auto chunk = protocol::read_region_chunk(payload);
    if (!chunk) return false;
    std::lock_guard lock(mutex_);
    if (!add_chunk_locked(chunk->chunk, chunk->place, now) || !done_place_) return false;
    jpeg.swap(jpeg_);
    place = *done_place_;
    return true;
}

void FrameAssembler::drop_if_stale(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (received_count_ != 0 && expected_count_ != 0 && now - started_at_ > max_age()) {
        reset_locked();
    }
}

void FrameAssembler::reset() {
    std::lock_guard lock(mutex_);
    reset_locked();
}

// Takes effect on the frame in progress too: a frame 300 ms old is within the limit with repair on
// and stale as soon as it is turned off.
void FrameAssembler::set_repair(bool on) {
    std::lock_guard lock(mutex_);
    repair_ = on;
}

// A request needs an incomplete frame within its age limit, 15 ms without a new chunk and 60 ms
// since the previous request. With the last chunk at 40 ms, requests fall due at 55 and 115 ms; a
// new chunk at 110 ms moves the second to 125 ms. After eight requests the frame just waits for
// its chunks or its age limit.
bool FrameAssembler::take_repair_request(Clock::time_point now, std::uint8_t& frame_number,
                                         std::vector<std::uint16_t>& indices, std::size_t max) {
    std::lock_guard lock(mutex_);
    if (!repair_ || received_count_ == 0 || received_count_ >= expected_count_ ||
        requests_ >= kMaxRepairRequests || now - started_at_ > max_age() ||
        now - last_chunk_at_ < kRepairQuiet ||
        (requests_ > 0 && now - last_request_at_ < kRepairRetry)) {
        return false;
    }
    indices.clear();
    for (std::uint16_t i = 0; i < expected_count_ && indices.size() < max; ++i)
        if (chunks_[i].empty()) indices.push_back(i);
    frame_number = frame_id_;
    last_request_at_ = now;
    ++requests_;
    return true;
}

std::optional<FrameAssembler::Clock::time_point> FrameAssembler::next_due() const {
    std::lock_guard lock(mutex_);
    if (received_count_ == 0 || expected_count_ == 0) return std::nullopt;
    // Dropped once strictly older than its age limit.
    Clock::time_point due = started_at_ + max_age() + Clock::duration(1);
    if (repair_ && received_count_ < expected_count_ && requests_ < kMaxRepairRequests) {
        Clock::time_point request = last_chunk_at_ + kRepairQuiet;
        // The later of the two waits counts, matching the conditions in take_repair_request; an
        // earlier time would wake the caller with nothing to do.
        if (requests_ > 0 && last_request_at_ + kRepairRetry > request)
            request = last_request_at_ + kRepairRetry;
        if (request < due) due = request;
    }
    return due;
}

// The caller must hold the mutex. The repair setting survives, as it belongs to the stream and not
// to one frame.
void FrameAssembler::reset_locked() {
    // Ordinary frames reuse their slots; whatever an odd sender made us grow is given back.
    if (chunks_.size() > kKeptSlots) {
        chunks_.resize(kKeptSlots);
        chunks_.shrink_to_fit();
    }
    // Must run before the expected count is zeroed, since that count bounds the loop. A slot left
    // filled would make the next frame's chunk at that index look like a duplicate.
    for (std::uint16_t i = 0; i < expected_count_ && i < chunks_.size(); ++i) {
        if (chunks_[i].capacity() > kKeptSlotBytes) {
            std::vector<std::uint8_t>().swap(chunks_[i]);
        } else {
            chunks_[i].clear();
        }
    }
    if (jpeg_.capacity() > kKeptSlots * kKeptSlotBytes) std::vector<std::uint8_t>().swap(jpeg_);
    expected_count_ = 0;
    received_count_ = 0;
    total_size_ = 0;
    frame_id_ = 0;
    announced_width_ = 0;
    announced_height_ = 0;
    place_.reset();
    started_at_ = {};
    requests_ = 0;
}

std::uint16_t FrameAssembler::expected_count() const {
    std::lock_guard lock(mutex_);
    return expected_count_;
}

std::uint16_t FrameAssembler::received_count() const {
    std::lock_guard lock(mutex_);
    return received_count_;
}

}  // namespace kelu::client
