// HostApp's video: the video thread and its pacing, frame production for the LAN (video
// chunks) and the relay stream (full frames and pointer regions), the viewer's stream
// settings and the upkeep of the relay stream.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <utility>

#include "config/app_config.h"
#include "host/capture_win.h"
#include "host/frame_sizes.h"
#include "host/host_app_win.h"
#include "media/jpeg_encode_win.h"
#include "media/scale.h"
#include "host/stream_settings.h"
#include "host/video_rules.h"
#include "protocol/messages.h"

namespace kelu::host {

using log::LogLevel;
using media::crop_frame;
using media::encode_jpeg;
using media::scale_to_width_into;

namespace {

constexpr std::uint32_t kLanMaxWidth = 960;
constexpr int kLanMaxQuality = 35;
constexpr std::int64_t kRetryAfterSendFailureMs = 250;
constexpr std::int64_t kRetryAfterRepeatedFailuresMs = 10000;

std::atomic<bool> capture_failure_logged{false};

void log_host(LogLevel level, std::string_view text) { log::log_message(level, "host", text); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct FrameSettings {
    std::uint32_t max_width;
    int quality;
    int frame_ms;
    bool adaptive;
};

}  // namespace

void HostApp::video_loop() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool lan = relay_.host.empty();
    while (running_ && session_active_) {
        // On the LAN frames follow each other at the paced rate; with a relay the thread
        // waits for a reason to send.
        if (!lan && !force_keyframe_) {
            bool pending;
            {
                std::lock_guard<std::mutex> lock(trigger_mutex_);
                pending = triggers_.region_pending || triggers_.full_pending;
            }
            if (!pending) {
                sleep_ms(20);
                continue;
            }
        }
        const auto t0 = Clock::now();
        produce_frame();
        if (!lan) {
            bool pending;
            {
                std::lock_guard<std::mutex> lock(trigger_mutex_);
                pending = triggers_.region_pending || triggers_.full_pending;
            }
            if (pending || force_keyframe_) {
                std::this_thread::yield();
                continue;
            }
        }
        if (burst_frames_ > 0) {
            --burst_frames_;
            std::this_thread::yield();
            continue;
        }
        const int elapsed = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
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
        target = paced_interval_ms(elapsed, target, adaptive, avg);
        avg_frame_ms_ = avg;
        if (target - elapsed > 0)
            sleep_ms(target - elapsed);
        else
            std::this_thread::yield();
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

void HostApp::send_frames_now(int n) {
    if (n <= 0) return;
    int burst = burst_frames_;
    while (burst < n && !burst_frames_.compare_exchange_weak(burst, n)) {
    }
    for (int i = 0; i < n && session_active_; ++i) produce_frame();
}

void HostApp::produce_frame() {
    std::lock_guard<std::recursive_mutex> lock(frame_mutex_);
    produce_frame_locked();
}

void HostApp::produce_frame_locked() {
    maintain_relay_stream_locked();
    const bool has_relay = !relay_.host.empty();
    const bool stream_open = relay_stream_.connected();
    if (!stream_open && has_relay) return;  // with a relay there is no datagram video

    const bool forced = force_keyframe_;
    Triggers t;
    {
        std::lock_guard<std::mutex> lock(trigger_mutex_);
        t = triggers_;
    }
    if (!forced) {
        // Let the screen settle after the pointer action before grabbing it.
        if (t.region_pending)
            sleep_ms(45);
        else if (t.full_pending)
            sleep_ms(85);
        else
            return;
    }

    ScreenCapturer& capturer = screen_capturer();
    if (!capturer.initialised() && !capturer.init()) {
        if (!capture_failure_logged.exchange(true))
            log_host(LogLevel::Error, "screen capture failed");
        return;
    }
    if (!capturer.grab(capture_frame_)) return;

    FrameSettings s;
    if (viewer_settings_.from_viewer) {
        s = {viewer_settings_.max_width, viewer_settings_.jpeg_quality, viewer_settings_.frame_ms,
             viewer_settings_.adaptive_fps};
    } else {
        s = config::app_config().read([](const config::AppConfig& c) {
            return FrameSettings{c.MaxWidth, c.JpegQuality, c.FrameMs, c.AdaptiveFps};
        });
    }
    std::uint32_t limit = s.max_width;
    if (!stream_open && (limit == 0 || limit > kLanMaxWidth)) limit = kLanMaxWidth;
    const ScreenFrame* frame = &capture_frame_;
    if (limit != 0 && limit < capture_frame_.width) {
        media::scale_to_width_into(capture_frame_, limit, scaled_frame_);
        frame = &scaled_frame_;
    }
    const int W = static_cast<int>(frame->width), H = static_cast<int>(frame->height);
    publish_frame_sizes({capturer.width(), capturer.height(), W, H});

    if (release_encode_buffer_.exchange(false)) std::vector<std::uint8_t>().swap(encode_buffer_);
    encode_buffer_.clear();
    int quality = s.quality;

    if (!stream_open) {
        quality = std::min(quality, kLanMaxQuality);
        if (!media::encode_jpeg(*frame, quality, encode_buffer_)) return;
        protocol::for_each_video_chunk(
            encode_buffer_, static_cast<std::uint16_t>(W), static_cast<std::uint16_t>(H),
            frame_id_++, [this](protocol::ByteView chunk) {
                // Send results are not looked at: a lost chunk only costs this frame.
                udp_channel_.send_message(
                    static_cast<std::uint8_t>(protocol::MessageType::VideoChunk), chunk,
                    protocol::kTrafficVideo, protocol::kChannelVideo);
                return true;
            });
        if (++udp_frames_sent_ == 1) log_host(LogLevel::Info, "UDP video streaming started");
        ++frames_sent_;
        return;
    }

    if (t.region_pending) {
        const Point seed = region_seed(hint_x_, hint_y_, t.trigger_x, t.trigger_y);
        Rect r = find_ui_region(*frame, seed.x, seed.y);
        if (r.empty()) r = find_ui_region(*frame, t.trigger_x, t.trigger_y);
        if (!r.empty()) {
            r = clamp_region(r, W, H);
            if (!repeats_last_region(t.last_region, r)) {
                const ScreenFrame part = media::crop_frame(*frame, r.x, r.y, r.w, r.h);
                if (media::encode_jpeg(part, quality, encode_buffer_) &&
                    relay_stream_.send_region_frame(
                        encode_buffer_, static_cast<std::uint16_t>(W),
                        static_cast<std::uint16_t>(H), static_cast<std::uint16_t>(r.x),
                        static_cast<std::uint16_t>(r.y), static_cast<std::uint16_t>(r.w),
                        static_cast<std::uint16_t>(r.h))) {
                    std::lock_guard<std::mutex> lock(trigger_mutex_);
                    triggers_.last_region = r;
                    stream_failures_ = 0;
                    ++frames_sent_;
                }
            }
        }
        std::lock_guard<std::mutex> lock(trigger_mutex_);
        triggers_.region_pending = false;
    }

    if (t.full_pending || forced) {
        if (!media::encode_jpeg(*frame, quality, encode_buffer_)) return;  // tried again next pass
        if (relay_stream_.send_full_frame(encode_buffer_, static_cast<std::uint16_t>(W),
                                          static_cast<std::uint16_t>(H))) {
            {
                std::lock_guard<std::mutex> lock(trigger_mutex_);
                triggers_.last_region = Rect{};
            }
            force_keyframe_ = false;
            stream_failures_ = 0;
            ++frames_sent_;
        } else {
            log_host(LogLevel::Warn, "TCP video send failed \xE2\x80\x94 reconnecting");
            relay_stream_.close();
            const int failures = ++stream_failures_;
            next_stream_attempt_ = now_ms() + (failures < 3 ? kRetryAfterSendFailureMs
                                                            : kRetryAfterRepeatedFailuresMs);
        }
        std::lock_guard<std::mutex> lock(trigger_mutex_);
        triggers_.full_pending = false;
    }
}

void HostApp::maintain_relay_stream() {
    std::lock_guard<std::recursive_mutex> lock(frame_mutex_);
    maintain_relay_stream_locked();
}

void HostApp::maintain_relay_stream_locked() {
    if (relay_.host.empty() || !session_active_) return;
    if (relay_stream_.connected()) {
        if (!relay_stream_.is_broken()) return;
        log_host(LogLevel::Warn, "TCP stream closed by relay \xE2\x80\x94 reconnecting");
        relay_stream_.close();
        ++stream_failures_;
    }
    const std::int64_t now = now_ms();
    const std::int64_t next = next_stream_attempt_;
    if (next != 0 && now < next) return;
    next_stream_attempt_ = now + (frames_sent_ > 0 ? 400 : 120);
    if (!open_relay_stream()) return;
    next_stream_attempt_ = 0;
    stream_failures_ = 0;
    force_keyframe_ = true;
    release_encode_buffer_ = true;
    int burst = burst_frames_;
    while (burst < 3 && !burst_frames_.compare_exchange_weak(burst, 3)) {
    }
    for (int i = 0; i < 3 && session_active_; ++i) produce_frame_locked();
    log_host(LogLevel::Info,
             "TCP stream reconnected :" + std::to_string(relay_.video_port) + " (video+input)");
}

void HostApp::apply_stream_settings(protocol::ByteView payload) {
    const auto settings = parse_stream_settings(payload);
    if (!settings) return;
    viewer_settings_.max_width = settings->max_width;
    viewer_settings_.jpeg_quality = settings->jpeg_quality;
    viewer_settings_.frame_ms = settings->frame_ms;
    viewer_settings_.adaptive_fps = settings->adaptive_fps;
    viewer_settings_.from_viewer = true;
    force_keyframe_ = true;
    release_encode_buffer_ = true;
    log_host(LogLevel::Info, "viewer stream settings applied");
}

}  // namespace kelu::host
