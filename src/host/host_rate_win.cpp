// HostSession following the link: the client's VideoReports feed the rate controller, whose
// choice of quality and scale the next picture takes; the client hears what is in use.
#include <algorithm>
#include <cstdio>

#include "host/host_output.h"
#include "host/host_session_win.h"
#include "host/video_limits.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace kelu::host {

using protocol::MessageType;

namespace {
// The frame rate kept while the screen changes (or the settings' own, when lower).
constexpr int kTargetFps = 20;
// The client hears the quality and scale in use when they change, and this often besides.
constexpr std::int64_t kStateRepeatMs = 2000;
constexpr std::int64_t kSummaryMs = 1000;
// With KELU_PICTURE_STATS naming a file, the summaries are appended to it as well, with the
// time: the figures benchmark reads them (the console forms do not write the log).
void write_picture_stats(const std::string& line) {
    static const std::string path = platform::environment_value("KELU_PICTURE_STATS");
    if (path.empty()) return;
    if (std::FILE* f = platform::open_file(path, "ab")) {
        const std::string text = log::log_timestamp() + " " + line + "\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

}  // namespace

void HostSession::take_video_report(protocol::ByteView payload) {
    const auto report = protocol::read_video_report(payload);
    if (!report) return;
    {
        std::lock_guard<std::mutex> lock(rate_mutex_);
        rate_.on_report(now_ms(), report->bytes_received, report->newest, report->arrival_rate);
    }
    // Room on the link again may let a waiting picture go.
    rate_cv_.notify_all();
    // The client has no key picture for its regions (it lost it): one goes out.
    if (report->need_key()) {
        force_keyframe_ = true;
        wake_video();
    }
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
    const RateChoice choice = rate_.choice();
    if (!(choice == logged_choice_)) {
        logged_choice_ = choice;
        log_host(log::LogLevel::Info,
                 "video quality " + std::to_string(choice.quality) + ", size " +
                     std::to_string(choice.scale_pct) + "% (link " +
                     std::to_string(static_cast<long long>(rate_.link_rate() / 1000)) + " kB/s)");
    }
    return choice;
}

void HostSession::send_stream_state(const RateChoice& used, std::int64_t now) {
    // A line a second while pictures go out: how many, and how sharp and large on average.
    if (summary_.since == 0) summary_.since = now;
    ++summary_.pictures;
    summary_.quality += used.quality;
    summary_.scale += used.scale_pct;
    if (now - summary_.since >= kSummaryMs) {
        const double n = summary_.pictures;
        char line[160];
        std::snprintf(line, sizeof line,
                      "pictures: %d in %.1f s, quality %.1f, size %.1f%% on average",
                      summary_.pictures, (now - summary_.since) / 1000.0, summary_.quality / n,
                      summary_.scale / n);
        log_host(log::LogLevel::Info, line);
        write_picture_stats(line);
        summary_ = {};
    }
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
