// HostSession's video: the video thread (screen grabs and their pacing), the encode thread (what
// changed, for the LAN as video chunks and for the relay stream as full and region frames),
// the viewer's stream settings and the upkeep of the relay stream.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>

#include "config/app_config.h"
#include "host/capture_win.h"
#include "host/frame_sizes.h"
#include "host/host_session_win.h"
#include "host/host_output.h"
#include "media/jpeg_encode_win.h"
#include "media/scale.h"
#include "host/stream_settings.h"
#include "host/screen_changes.h"
#include "host/video_rules.h"
#include "host/video_limits.h"
#include "protocol/messages.h"

namespace kelu::host {

using log::LogLevel;
using media::encode_jpeg;
using media::scale_to_width_into;

namespace {

constexpr std::int64_t kRetryAfterSendFailureMs = 250;
constexpr std::int64_t kRetryAfterRepeatedFailuresMs = 10000;
// A still screen is looked at this often, or less: the pause is at least this many times
// what the last look took. Still for longer than kLongStillMs, it is looked at half as often:
// each look is a whole grab, and a desktop left alone should leave the processor alone too.
constexpr int kIdleCheckMs = 100;
constexpr int kIdleCostFactor = 4;
constexpr std::int64_t kLongStillMs = 3000;
constexpr int kLongStillCheckMs = 200;
// After a new picture or an input the screen is looked at at the frame pace for this long.
constexpr std::int64_t kBusyWindowMs = 1000;
// Pause between an input and the look at the screen it asks for.
constexpr int kSettleMs = 30;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

void HostSession::video_loop() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    // The screen is looked at on a timer: at the frame pace while it changes or the viewer
    // acts, and every kIdleCheckMs while it stands still. Input and new settings wake the
    // thread at once. Each grab goes to the encode thread, which keeps only the newest: while
    // it encodes one picture, the next is being grabbed.
    ScreenFrame grab;  // this thread's buffer; the slot hands back another one in exchange
    encode_ms_ = 0;
    client_asks_chunks_ = false;
    auto last_trigger = Clock::now();
    while (active_) {
        const auto t0 = Clock::now();
        {
            // The triggers are answered by this look at the screen (or, with the relay stream
            // down, by the keyframe its reconnection forces); later ones ask for another.
            std::lock_guard<std::mutex> lock(trigger_mutex_);
            triggers_.region_pending = false;
            triggers_.full_pending = false;
        }
        // With a relay there is no datagram video: without a stream the screen is not looked
        // at, only the stream's reconnection is tried.
        if (!lan() && !relay_stream_.connected()) maintain_relay_stream();
        const bool stream_usable = lan() || relay_stream_.connected();
        if (stream_usable && grab_screen(grab)) grab_slot_.put(grab);
        const auto now = Clock::now();
        const int elapsed = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - t0).count());
        const bool busy = force_keyframe_ ||
                          now - last_trigger < std::chrono::milliseconds(kBusyWindowMs) ||
                          now_ms() - last_picture_ms_ < kBusyWindowMs;
        // A look at a still screen costs a whole grab: on a slow machine they come less often,
        // so that a still session leaves the processor alone.
        const bool long_still = !busy && now_ms() - last_picture_ms_ > kLongStillMs &&
                                now - last_trigger > std::chrono::milliseconds(kLongStillMs);
        int interval = std::max(long_still ? kLongStillCheckMs : kIdleCheckMs,
                                kIdleCostFactor * elapsed);
        if (burst_frames_ > 0) {
            --burst_frames_;
            interval = 0;
        } else if (busy) {
            int target;
            bool adaptive;
            if (viewer_settings_.from_viewer) {
                target = viewer_settings_.frame_ms;
                adaptive = viewer_settings_.adaptive_fps;
            } else {
                std::tie(target, adaptive) = config::app_config().read(
                    [](const config::AppConfig& c) { return std::pair(c.FrameMs, c.AdaptiveFps); });
            }
            double avg = avg_frame_ms_;
            interval = paced_interval_ms(elapsed, target, adaptive, avg);
            avg_frame_ms_ = avg;
            // Grabs faster than the encode thread takes them would only be dropped: the next
            // one is timed to be ready about when the encoder is free again.
            interval = std::max(interval, encode_ms_.load());
        }
        if (wait_for_video_reason(t0 + std::chrono::milliseconds(interval))) {
            last_trigger = Clock::now();
            // Give the screen a moment to answer the viewer's action before grabbing it;
            // nothing is locked meanwhile, and later changes are caught at the frame pace.
            sleep_ms(kSettleMs);
        }
    }
    // Lets the encode thread finish the grab it holds, then end.
    grab_slot_.close();
}

void HostSession::encode_loop() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ScreenFrame grab;  // swapped with the slot's and with the reference grab, never copied
    // The wait ends when the video thread closes the slot; the deadline only bounds it.
    while (grab_slot_.take_until(grab, Clock::now() + std::chrono::seconds(60)) ||
           !grab_slot_.closed()) {
        if (grab.empty() || !active_) continue;
        // While the link still carries the last picture, wait for room (a report wakes this)
        // and then take the newest grab: a grab taken now would only age here.
        if (wait_for_link(grab)) grab_slot_.take_until(grab, Clock::now());
        const auto t0 = Clock::now();
        bool sent;
        {
            std::lock_guard<std::mutex> lock(frame_mutex_);
            sent = send_picture_locked(grab);
        }
        if (sent) {
            last_picture_ms_ = now_ms();
            const int took = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
            const int before = encode_ms_;
            encode_ms_ = before == 0 ? took : (before * 3 + took) / 4;
        }
        grab.width = grab.height = 0;  // looked at; the buffer stays for the next grab
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

bool HostSession::wait_for_link(const ScreenFrame& grab) {
    {
        std::lock_guard<std::mutex> lock(rate_mutex_);
        if (rate_.may_send(now_ms())) return false;
    }
    bool changed;
    {
        std::lock_guard<std::mutex> lock(frame_mutex_);
        changed = !changed_box(sent_grab_, grab).empty();
    }
    std::unique_lock<std::mutex> lock(rate_mutex_);
    const std::int64_t from = now_ms();
    const auto until = Clock::now() + std::chrono::milliseconds(kLinkWaitMs);
    // Re-checked now and then too: a report that never comes lets the picture go after a while.
    while (active_ && !rate_.may_send(now_ms()) && Clock::now() < until)
        rate_cv_.wait_for(lock, std::chrono::milliseconds(20));
    // A changed screen held back: the controller learns how long the link kept it waiting.
    if (changed) rate_.on_held(now_ms(), now_ms() - from);
    return true;
}

bool HostSession::grab_screen(ScreenFrame& grab) {
    std::string why;
    bool grabbed = false;
    if (links_.grab) {
        grabbed = links_.grab(grab, why);
    } else {
        // Only the video thread grabs, so the process's one capturer needs no lock. One that
        // could not be set up is tried again at every look.
        ScreenCapturer& capturer = screen_capturer();
        grabbed = (capturer.initialised() || capturer.init()) && capturer.grab(grab);
        if (!grabbed) why = capturer.failure();
    }
    if (grabbed) {
        capture_notice_ms_ = 0;
        return true;
    }
    // The client would otherwise show a connected session over a black picture.
    const std::int64_t now = now_ms();
    if (capture_notice_ms_ == 0) log_host(LogLevel::Error, "screen capture failed: " + why);
    if (capture_notice_ms_ == 0 || now - capture_notice_ms_ >= kCaptureNoticeRepeatMs) {
        capture_notice_ms_ = now;
        send(static_cast<std::uint8_t>(protocol::MessageType::CaptureFailed),
             protocol::build_capture_failed(why));
    }
    return false;
}

bool HostSession::wait_for_video_reason(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(trigger_mutex_);
    const auto reason = [this] {
        return triggers_.region_pending || triggers_.full_pending || triggers_.wake || !active_;
    };
    const bool woken = trigger_cv_.wait_until(lock, deadline, reason);
    const bool triggered = woken && active_;
    triggers_.wake = false;
    return triggered;
}

void HostSession::wake_video() {
    {
        std::lock_guard<std::mutex> lock(trigger_mutex_);
        triggers_.wake = true;
    }
    trigger_cv_.notify_all();
}

void HostSession::send_frames_now(int n) {
    // The next n looks at the screen come back to back, starting now.
    if (n <= 0) return;
    int burst = burst_frames_;
    while (burst < n && !burst_frames_.compare_exchange_weak(burst, n)) {
    }
    wake_video();
}

HostSession::FrameSettings HostSession::frame_settings() const {
    if (viewer_settings_.from_viewer) {
        return {viewer_settings_.max_width, viewer_settings_.jpeg_quality,
                viewer_settings_.frame_ms, viewer_settings_.adaptive_fps};
    }
    return config::app_config().read([](const config::AppConfig& c) {
        return FrameSettings{c.MaxWidth, c.JpegQuality, c.FrameMs, c.AdaptiveFps};
    });
}

bool HostSession::send_picture_locked(ScreenFrame& grab) {
    maintain_relay_stream_locked();
    const bool has_relay = !lan();
    const bool stream_open = relay_stream_.connected();
    if (!stream_open && has_relay) return false;  // with a relay there is no datagram video

    const std::int64_t now = now_ms();
    bool forced = force_keyframe_;
    const Rect grab_change = changed_box(sent_grab_, grab);
    if (!grab_change.empty()) last_change_ms_ = now;
    bool sharpen = false;
    if (!forced && grab_change.empty()) {
        {
            // A still screen after pictures below the ceiling: one sharp picture.
            std::lock_guard<std::mutex> lock(rate_mutex_);
            sharpen = rate_.sharpen_due(now, last_change_ms_) && rate_.may_send(now);
        }
        if (!sharpen) {
            if (stream_open) {
                if (have_full_) return false;
            } else if (!lan_still_screen_locked(now)) {
                return false;
            }
        }
        forced = true;
    }
    {
        // At most one picture beyond what the link carries in ~100 ms is on its way: the
        // change waits for a later grab.
        std::lock_guard<std::mutex> lock(rate_mutex_);
        if (!rate_.may_send(now)) return false;
    }

    const FrameSettings s = frame_settings();
    // The settings' quality is the ceiling; below it the controller chooses.
    const int ceiling = stream_open ? s.quality : std::min(s.quality, kLanMaxQuality);
    const RateChoice used =
        sharpen ? RateChoice{ceiling, 100} : rate_choice_locked(s, !stream_open);
    const bool sharp = used.quality >= ceiling && used.scale_pct == 100;
    std::uint32_t limit = s.max_width;
    if (!stream_open && (limit == 0 || limit > kLanMaxWidth)) limit = kLanMaxWidth;
    if (used.scale_pct < 100) {
        const std::uint32_t base = limit != 0 && limit < grab.width ? limit : grab.width;
        limit = std::max<std::uint32_t>(64, base * std::uint32_t(used.scale_pct) / 100);
    }
    const ScreenFrame* frame = &grab;
    if (limit != 0 && limit < grab.width) {
        media::scale_to_width_into(grab, limit, scaled_frame_);
        frame = &scaled_frame_;
    }
    const int W = static_cast<int>(frame->width), H = static_cast<int>(frame->height);
    const ScreenCapturer& capturer = screen_capturer();
    publish_frame_sizes({capturer.width(), capturer.height(), W, H});

    if (release_encode_buffer_.exchange(false)) {
        std::vector<std::uint8_t>().swap(encode_buffer_);
        region_frame_ = ScreenFrame{};
    }
    encode_buffer_.clear();
    const Rect change =
        scale_box(grab_change, static_cast<int>(grab.width), static_cast<int>(grab.height), W, H);
    const bool sent =
        stream_open ? send_relay_picture_locked(*frame, change, forced, used.quality, sharp, now)
                    : send_lan_picture_locked(*frame, change, forced, used.quality, sharp, now);
    if (!sent) return false;
    if (!grab_change.empty()) {
        std::lock_guard<std::mutex> lock(rate_mutex_);
        rate_.on_wanted(now);
    }
    send_stream_state(used, now);
    ++frames_sent_;
    // The grab becomes the reference for the next comparison; the old reference's buffer goes
    // back to the video thread for a later grab.
    std::swap(sent_grab_, grab);
    return true;
}

bool HostSession::send_relay_picture_locked(const ScreenFrame& frame, const Rect& change,
                                            bool forced, int quality, bool sharp,
                                            std::int64_t now) {
    const int W = static_cast<int>(frame.width), H = static_cast<int>(frame.height);
    // A picture of another size (the link asked for a smaller one) starts with a full frame.
    if (W != full_w_ || H != full_h_) have_full_ = false;
    const Rect since_full = box_union(changed_since_full_, change);
    const RelayFramePlan plan =
        plan_relay_frame(forced, have_full_, !change.empty(), since_full, W, H);
    if (plan.kind == RelayFrameKind::None) return false;
    const auto note_sent = [&] {
        stream_failures_ = 0;
        std::lock_guard<std::mutex> lock(rate_mutex_);
        rate_.on_sent(now, encode_buffer_.size(), ++stream_mark_, true, sharp);
    };

    if (plan.kind == RelayFrameKind::Region) {
        const Rect r = plan.region;
        if (!media::crop_frame_into(frame, r.x, r.y, r.w, r.h, region_frame_)) return false;
        if (!media::encode_jpeg(region_frame_, quality, encode_buffer_)) return false;
        if (!relay_stream_.send_region_frame(
                encode_buffer_, static_cast<std::uint16_t>(W), static_cast<std::uint16_t>(H),
                static_cast<std::uint16_t>(r.x), static_cast<std::uint16_t>(r.y),
                static_cast<std::uint16_t>(r.w), static_cast<std::uint16_t>(r.h))) {
            return false;  // the stream's upkeep notices a broken stream and reconnects
        }
        changed_since_full_ = since_full;
        note_sent();
        return true;
    }

    if (!media::encode_jpeg(frame, quality, encode_buffer_)) return false;  // tried again
    if (!relay_stream_.send_full_frame(encode_buffer_, static_cast<std::uint16_t>(W),
                                       static_cast<std::uint16_t>(H))) {
        log_host(LogLevel::Warn, "TCP video send failed \xE2\x80\x94 reconnecting");
        relay_stream_.close();
        have_full_ = false;
        const int failures = ++stream_failures_;
        next_stream_attempt_ =
            now_ms() + (failures < 3 ? kRetryAfterSendFailureMs : kRetryAfterRepeatedFailuresMs);
        return false;
    }
    changed_since_full_ = Rect{};
    have_full_ = true;
    full_w_ = static_cast<std::uint16_t>(W);
    full_h_ = static_cast<std::uint16_t>(H);
    force_keyframe_ = false;
    note_sent();
    return true;
}

void HostSession::maintain_relay_stream() {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    maintain_relay_stream_locked();
}

void HostSession::maintain_relay_stream_locked() {
    if (lan() || !active_) return;
    if (relay_stream_.connected()) {
        if (!relay_stream_.is_broken()) return;
        log_host(LogLevel::Warn, "TCP stream closed by relay \xE2\x80\x94 reconnecting");
        relay_stream_.close();
        ++stream_failures_;
    }
    const std::int64_t now = now_ms();
    const std::int64_t next = next_stream_attempt_;
    if (next != 0 && now < next) return;
    next_stream_attempt_ = now + (frames_sent_ > 0 ? kStreamRetryAfterPicturesMs : kStreamRetryMs);
    if (!open_relay_stream()) return;
    next_stream_attempt_ = 0;
    stream_failures_ = 0;
    have_full_ = false;
    stream_mark_ = 0;
    {
        std::lock_guard<std::mutex> rate_lock(rate_mutex_);
        rate_.forget_in_flight();  // what the old stream carried is gone
    }
    force_keyframe_ = true;
    release_encode_buffer_ = true;
    send_frames_now(3);
    log_host(LogLevel::Info, "TCP stream reconnected :" + std::to_string(links_.relay.video_port) +
                                 " (video+input)");
}

void HostSession::apply_stream_settings(protocol::ByteView payload) {
    const auto settings = parse_stream_settings(payload);
    if (!settings) return;
    viewer_settings_.max_width = settings->max_width;
    viewer_settings_.jpeg_quality = settings->jpeg_quality;
    viewer_settings_.frame_ms = settings->frame_ms;
    viewer_settings_.adaptive_fps = settings->adaptive_fps;
    viewer_settings_.regions = settings->regions;
    viewer_settings_.from_viewer = true;
    force_keyframe_ = true;
    release_encode_buffer_ = true;
    wake_video();
    log_host(LogLevel::Info, "viewer stream settings applied");
}

}  // namespace kelu::host
