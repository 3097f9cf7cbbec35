// ClientSession's side of following the link: what arrived of the picture stream, reported to
// a host that takes VideoReports (it chooses quality, scale and pace from them), and the link
// figure the viewer shows on request.
#include <algorithm>
#include <cstdio>

#include "client/client_session_win.h"
#include "protocol/video_messages.h"

namespace kelu::client {

using namespace std::chrono_literals;
using protocol::MessageType;

namespace {
// Reports go out when a picture completed, otherwise at most this often while bytes arrive.
constexpr auto kReportGap = 20ms;
// A client without the key picture its regions build on asks again this often.
constexpr auto kKeyAskGap = 250ms;
constexpr auto kFigurePeriod = 1s;
constexpr std::size_t kArrivalMinBytes = 8000;
}  // namespace

void ClientSession::note_video_bytes(std::size_t bytes, std::uint8_t newest,
                                     bool picture_complete) {
    video_bytes_.fetch_add(static_cast<std::uint32_t>(bytes));
    newest_.store(newest);
    if (picture_complete && follows_link_) {
        report_soon_.store(true);
        if (relay_mode()) links_.wake();  // the stream's thread: the client thread reports
    }
}

void ClientSession::note_picture_shown() { pictures_shown_.fetch_add(1); }

void ClientSession::note_arrival(std::size_t bytes, std::int64_t micros) {
    // Small pictures say little about the link; one that was whole at once came at least as
    // fast as a millisecond for all of it.
    if (bytes < kArrivalMinBytes) return;
    const double rate = double(bytes) * 1e6 / double(std::max<std::int64_t>(micros, 1000));
    const double before = arrival_rate_.load();
    const double smoothed = before <= 0 ? rate : before * 0.7 + rate * 0.3;
    arrival_rate_.store(static_cast<std::uint32_t>(std::min(smoothed, 4e9)));
}

void ClientSession::note_lan_burst(std::uint8_t frame, std::size_t bytes, bool complete) {
    const auto now = Clock::now();
    const auto close = [&] {
        if (burst_.open)
            note_arrival(burst_.bytes, std::chrono::duration_cast<std::chrono::microseconds>(
                                           burst_.last - burst_.first)
                                           .count());
        burst_.open = false;
    };
    if (complete) {
        if (burst_.open && burst_.frame == frame) close();
        return;
    }
    if (!burst_.open || burst_.frame != frame) {
        close();
        burst_ = {true, frame, 0, now, now};
        return;  // the first chunk starts the clock
    }
    burst_.bytes += bytes;
    burst_.last = now;
}

void ClientSession::send_report_if_due(Clock::time_point now) {
    if (!follows_link_ || !live()) return;
    const std::uint32_t bytes = video_bytes_.load();
    const bool need_key = need_key_.load() && now - last_key_ask_ >= kKeyAskGap;
    const bool news = bytes != reported_bytes_;
    if (!need_key && !(news && (report_soon_.load() || now - last_report_ >= kReportGap))) return;
    protocol::VideoReport report;
    report.bytes_received = bytes;
    report.newest = newest_.load();
    report.pictures_per_10s = pictures_per_10s_.load();
    report.arrival_rate = arrival_rate_.load();
    if (need_key) {
        report.flags |= protocol::kReportFlagNeedKey;
        need_key_.store(false);
        last_key_ask_ = now;
    }
    report_soon_.store(false);
    reported_bytes_ = bytes;
    last_report_ = now;
    send(MessageType::VideoReport, protocol::build_video_report(report));
}

void ClientSession::report_wake(NextWake& wake) const {
    if (!follows_link_) return;
    if (video_bytes_.load() != reported_bytes_) wake.at(last_report_ + kReportGap);
    if (need_key_.load()) wake.at(last_key_ask_ + kKeyAskGap);
}

void ClientSession::on_stream_state(protocol::ByteView payload) {
    const auto state = protocol::read_stream_state(payload);
    if (!state) return;
    host_state_.store(std::uint32_t{state->quality} | (std::uint32_t{state->scale_pct} << 8) |
                      (std::uint32_t{state->adapting} << 16));
}

void ClientSession::update_link_figure(Clock::time_point now) {
    if (figure_since_ == Clock::time_point{}) {
        figure_since_ = now;
        figure_bytes_ = video_bytes_.load();
        figure_pictures_ = pictures_shown_.load();
        return;
    }
    const auto span = now - figure_since_;
    if (span < kFigurePeriod) return;
    const double seconds = std::chrono::duration<double>(span).count();
    const std::uint32_t bytes = video_bytes_.load(), pictures = pictures_shown_.load();
    const double mbits = (bytes - figure_bytes_) * 8.0 / 1e6 / seconds;
    const double fps = (pictures - figure_pictures_) / seconds;
    figure_since_ = now;
    figure_bytes_ = bytes;
    figure_pictures_ = pictures;
    pictures_per_10s_.store(static_cast<std::uint16_t>(fps * 10 + 0.5));
    char text[96];
    const std::uint32_t state = host_state_.load();
    const unsigned quality = state & 0xFF, scale = (state >> 8) & 0xFF;
    int n = std::snprintf(text, sizeof text, "%.1f Mbit/s \xC2\xB7 %.0f fps", mbits, fps);
    if (quality != 0 && n > 0 && static_cast<std::size_t>(n) < sizeof text) {
        n += std::snprintf(text + n, sizeof text - n, " \xC2\xB7 quality %u", quality);
        if (scale != 0 && scale < 100 && static_cast<std::size_t>(n) < sizeof text)
            std::snprintf(text + n, sizeof text - n, " \xC2\xB7 %u%% size", scale);
    }
    links_.window.viewer().set_link_figure(text);
}

}  // namespace kelu::client
