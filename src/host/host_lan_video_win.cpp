// HostSession's LAN pictures: cut into VideoChunks (whole pictures), or, for a client that takes
// them, into VideoRegionChunks (a key picture, then the region changed since it); copies of the
// last picture while the screen stands still, and its chunks sent again when the client asks.
#include <algorithm>

#include "host/host_output.h"
#include "host/host_session_win.h"
#include "host/screen_changes.h"
#include "host/video_limits.h"
#include "media/jpeg_encode_win.h"
#include "media/scale.h"

namespace kelu::host {

using log::LogLevel;
using protocol::MessageType;

namespace {
// A still LAN screen resends its last frame, repairing a lost datagram for a client that does
// not ask for lost chunks: a second after the last copy, then the pause doubles up to
// kLanRepairMaxMs (a picture that many copies did not bring is rare, and each costs a frame).
constexpr std::int64_t kLanRepairMs = 1000;
constexpr std::int64_t kLanRepairMaxMs = 4000;
// For this long after a change the copies come every kLanRepairBusyMs instead, unless the
// client was seen asking for lost chunks: it repairs a frame faster than a copy would.
constexpr std::int64_t kLanRepairBusyForMs = 1000;
constexpr std::int64_t kLanRepairBusyMs = 150;
// A region client gets a key picture at least this often while the screen changes, so that
// one that lost its key (and whose request for one was lost too) is not left out for long.
constexpr std::int64_t kKeyRefreshMs = 5000;
}  // namespace

bool HostSession::lan_still_screen_locked(std::int64_t now) {
    // Soon after a change the copies come closely, so that a frame that lost a datagram is
    // replaced quickly; later less and less often.
    const bool busy = now - last_lan_change_ms_ < kLanRepairBusyForMs;
    const std::int64_t gap =
        busy ? (client_asks_chunks_ ? kLanRepairMs : kLanRepairBusyMs)
             : std::min(kLanRepairMaxMs, kLanRepairMs << std::min(lan_still_copies_, 2));
    if (last_jpeg_.empty() || now - last_lan_send_ms_ < gap) return false;
    // Once the screen has been still for a while, a region client gets a fresh key instead of
    // a copy of the last region: whatever it missed, it then has the whole picture.
    if (!busy && last_place_ && !last_place_->key) return true;
    resend_last_lan_frame(false, false);
    if (!busy) ++lan_still_copies_;
    return false;
}

bool HostSession::send_lan_picture_locked(const ScreenFrame& frame, const Rect& change, bool forced,
                                          int quality, bool sharp, std::int64_t now) {
    const int W = static_cast<int>(frame.width), H = static_cast<int>(frame.height);
    std::optional<protocol::RegionPlacement> place;
    Rect since_key;
    if (viewer_settings_.from_viewer && viewer_settings_.regions) {
        // Every region covers all that changed since the key, so the client needs only the
        // key and the newest region, whichever others it lost or skipped.
        if (W != full_w_ || H != full_h_) have_key_ = false;
        since_key = box_union(changed_since_key_, change);
        const RelayFramePlan plan = plan_relay_frame(forced || now - last_key_ms_ >= kKeyRefreshMs,
                                                     have_key_, !change.empty(), since_key, W, H);
        if (plan.kind == RelayFrameKind::None) return false;
        const auto w16 = static_cast<std::uint16_t>(W), h16 = static_cast<std::uint16_t>(H);
        if (plan.kind == RelayFrameKind::Region) {
            const Rect r = plan.region;
            if (!media::crop_frame_into(frame, r.x, r.y, r.w, r.h, region_frame_) ||
                !media::encode_jpeg(region_frame_, quality, encode_buffer_)) {
                return false;
            }
            place = protocol::RegionPlacement{lan_base_,
                                              false,
                                              w16,
                                              h16,
                                              static_cast<std::uint16_t>(r.x),
                                              static_cast<std::uint16_t>(r.y),
                                              static_cast<std::uint16_t>(r.w),
                                              static_cast<std::uint16_t>(r.h)};
        } else {
            if (!media::encode_jpeg(frame, quality, encode_buffer_)) return false;
            place = protocol::RegionPlacement{
                static_cast<std::uint8_t>(lan_base_ + 1), true, w16, h16, 0, 0, w16, h16};
        }
    } else if (!media::encode_jpeg(frame, quality, encode_buffer_)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> copy_lock(lan_copy_mutex_);
        std::swap(last_jpeg_, encode_buffer_);
        last_jpeg_w_ = place ? place->width : static_cast<std::uint16_t>(W);
        last_jpeg_h_ = place ? place->height : static_cast<std::uint16_t>(H);
        last_place_ = place;
        last_jpeg_copies_ = 0;
    }
    // Send results are not looked at: a lost chunk is repaired by asking, or by a copy.
    resend_last_lan_frame(true, sharp);
    if (place && place->key) {
        lan_base_ = place->base;
        have_key_ = true;
        changed_since_key_ = Rect{};
        last_key_ms_ = now;
        full_w_ = place->full_width;
        full_h_ = place->full_height;
    } else if (place) {
        changed_since_key_ = since_key;
    }
    last_lan_change_ms_ = last_lan_send_ms_;
    lan_still_copies_ = 0;
    if (++udp_frames_sent_ == 1) log_host(LogLevel::Info, "UDP video streaming started");
    force_keyframe_ = false;
    return true;
}

void HostSession::resend_last_lan_frame(bool picture, bool sharp) {
    // The same picture under a new frame number: a viewer that lost a datagram of it gets a
    // whole copy, and one that has it shows the same picture again.
    std::lock_guard<std::mutex> copy_lock(lan_copy_mutex_);
    last_copy_id_ = frame_id_++;
    ++last_jpeg_copies_;
    send_last_picture_chunks(last_copy_id_, nullptr);
    last_lan_send_ms_ = now_ms();
    std::lock_guard<std::mutex> lock(rate_mutex_);
    rate_.on_sent(last_lan_send_ms_, last_jpeg_.size(), last_copy_id_, picture, sharp);
}

void HostSession::send_last_picture_chunks(std::uint8_t frame_number,
                                           const std::vector<std::uint16_t>* only) {
    const std::size_t size = last_jpeg_.size();
    const std::size_t header =
        last_place_ ? protocol::kRegionChunkHeaderSize : protocol::kVideoChunkHeaderSize;
    const std::size_t data = protocol::kVideoChunkSize - header;
    const std::size_t count =
        last_place_ ? protocol::region_chunk_count(size) : protocol::video_chunk_count(size);
    const auto type = static_cast<std::uint8_t>(last_place_ ? MessageType::VideoRegionChunk
                                                            : MessageType::VideoChunk);
    std::uint8_t buffer[protocol::kVideoChunkSize];
    const auto send_chunk = [&](std::size_t index) {
        if (index >= count) return;  // past the picture's chunks: skipped
        const auto i16 = static_cast<std::uint16_t>(index);
        const auto c16 = static_cast<std::uint16_t>(count);
        const auto s32 = static_cast<std::uint32_t>(size);
        if (last_place_) {
            protocol::write_region_chunk_header(buffer, frame_number, i16, c16, s32, *last_place_);
        } else {
            protocol::write_video_chunk_header(buffer, frame_number, i16, c16, s32, last_jpeg_w_,
                                               last_jpeg_h_);
        }
        const std::size_t offset = index * data;
        const std::size_t n = std::min(data, size - offset);
        std::copy_n(last_jpeg_.data() + offset, n, buffer + header);
        send(type, protocol::ByteView(buffer, header + n), protocol::kTrafficVideo,
             protocol::kChannelVideo);
    };
    if (only == nullptr) {
        for (std::size_t i = 0; i < count; ++i) send_chunk(i);
    } else {
        for (const std::uint16_t i : *only) send_chunk(i);
    }
}

}  // namespace kelu::host
