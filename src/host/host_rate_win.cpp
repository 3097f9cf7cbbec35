// HostSession following the link: the client's VideoReports feed the rate controller, whose
// choice of quality and scale the next picture takes; the client hears what is in use.
#include <algorithm>

#include "host/host_session_win.h"
#include "host/video_limits.h"

namespace kelu::host {

using protocol::MessageType;

namespace {
// The frame rate kept while the screen changes (or the settings' own, when lower).
constexpr int kTargetFps = 20;
// The client hears the quality and scale in use when they change, and this often besides.
constexpr std::int64_t kStateRepeatMs = 2000;
}  // namespace

void HostSession::take_video_report(protocol::ByteView payload) {
    const auto report = protocol::read_video_report(payload);
    if (!report) return;
    {
        std::lock_guard<std::mutex> lock(rate_mutex_);
        rate_.on_report(now_ms(), report->bytes_received, report->newest);
    }
    // The client has no key picture for its regions (it lost it): one goes out.
    if (report->need_key()) force_keyframe_ = true;
    // Room on the link again may let a waiting picture go.
    wake_video();
}

RateChoice HostSession::rate_choice_locked(const FrameSettings& s, bool lan_picture) {
    RateLimits limits;
    limits.ceiling_quality = lan_picture ? std::min(s.quality, kLanMaxQuality) : s.quality;
    limits.target_fps = std::clamp(1000 / std::max(1, s.frame_ms), 1, kTargetFps);
    // Only a client that reports what arrived can be followed; with adaptation off, or for
    // one that does not report, the stream is what the settings say.
    limits.adaptive = s.adaptive && viewer_settings_.from_viewer && viewer_settings_.regions;
    std::lock_guard<std::mutex> lock(rate_mutex_);
    if (!(rate_.limits() == limits)) rate_.set_limits(limits);
    return rate_.choice();
}

void HostSession::send_stream_state(const RateChoice& used, std::int64_t now) {
    if (!viewer_settings_.regions) return;  // a client that does not know the message
    protocol::StreamState state;
    state.quality = static_cast<std::uint8_t>(std::clamp(used.quality, 1, 100));
    state.scale_pct = static_cast<std::uint8_t>(std::clamp(used.scale_pct, 1, 100));
    {
        std::lock_guard<std::mutex> lock(rate_mutex_);
        state.adapting = rate_.limits().adaptive ? 1 : 0;
    }
    if (state == last_state_ && now - last_state_ms_ < kStateRepeatMs) return;
    last_state_ = state;
    last_state_ms_ = now;
    send(static_cast<std::uint8_t>(MessageType::StreamState), protocol::build_stream_state(state));
}

}  // namespace kelu::host
