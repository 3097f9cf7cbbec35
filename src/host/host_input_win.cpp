// HostSession's input thread: drains the queued datagrams and the relay stream's input frames,
// counts each event once across the two paths, raises the video triggers and injects.
#include <windows.h>

#include "host/host_session_win.h"
#include "host/input_injection_win.h"
#include "protocol/messages.h"

namespace kelu::host {

namespace {
constexpr int kBatch = 32;
constexpr std::int64_t kRegionTriggerGapMs = 55;
constexpr auto kStreamLookMs = std::chrono::milliseconds(10);
// Bounds how long the end of a session waits for this thread.
constexpr auto kIdleWaitMs = std::chrono::milliseconds(100);
}  // namespace

void HostSession::input_loop() {
    attach_input_desktop();
    InputQueue::Entry entry;
    protocol::Bytes record;
    while (active_) {
        bool active = false;
        for (int i = 0; i < kBatch && input_queue_.pop(entry); ++i) {
            active |= handle_input_event(entry.payload, InputPath::Datagram, entry.received,
                                         entry.sent_micros);
        }
        if (relay_stream_.connected()) {
            int frames = 0;
            // Bounded, so a busy stream cannot starve the datagram queue.
            while (frames < 256 && relay_stream_.receive_input(record, 0)) {
                handle_input_event(record, InputPath::Stream, Clock::now(), 0);
                ++frames;
            }
            active |= frames > 0;
        }
        if (active) continue;
        // Datagrams wake the thread at once. Input frames on the relay stream are looked at
        // after a short wait; in relay mode each event also comes as a datagram.
        input_queue_.wait(relay_stream_.connected() ? kStreamLookMs : kIdleWaitMs);
    }
}

void HostSession::raise_region_trigger(int x, int y, bool rate_limited) {
    const std::int64_t now = now_ms();
    std::lock_guard<std::mutex> lock(trigger_mutex_);
    if (rate_limited) {
        Triggers& t = triggers_;
        if (t.region_trigger_x >= 0 && t.region_trigger_y >= 0) {
            const long long dx = x - t.region_trigger_x, dy = y - t.region_trigger_y;
            if (dx * dx + dy * dy < 16) return;
        }
        if (t.region_trigger_time != 0 && now - t.region_trigger_time < kRegionTriggerGapMs) return;
        t.region_trigger_x = x;
        t.region_trigger_y = y;
        t.region_trigger_time = now;
    }
    triggers_.trigger_x = x;
    triggers_.trigger_y = y;
    triggers_.region_pending = true;
    trigger_cv_.notify_all();
}

bool HostSession::handle_input_event(protocol::ByteView payload, InputPath path,
                                     Clock::time_point received, std::uint32_t sent_micros) {
    if (payload.empty() || !active_) return false;
    // Without the right, an event is dropped before it moves anything (the pointer hint
    // included): handled, but nothing happens on this device.
    if (const config::Denial denial = config::input_denial(rights_, payload[0]);
        denial != config::Denial::None) {
        note_denial(denial);
        return true;
    }
    const auto kind = static_cast<protocol::InputKind>(payload[0]);

    const auto fresh = [&] {
        std::lock_guard<std::mutex> lock(dedupe_mutex_);
        return deduper_.admit(payload, path, received, sent_micros);
    };

    if (kind == protocol::InputKind::MouseMove && payload.size() >= 9) {
        const auto e = protocol::read_input_event(payload);
        raise_region_trigger(e->x, e->y, true);
    } else if (kind == protocol::InputKind::MouseButton && payload.size() >= 11) {
        if (!fresh()) return true;
        const auto e = protocol::read_input_event(payload);
        if (inject_event(payload)) last_heard_ = now_ms();
        if (e->down) {
            raise_region_trigger(e->x, e->y, false);
        } else {
            std::lock_guard<std::mutex> lock(trigger_mutex_);
            triggers_.trigger_x = e->x;
            triggers_.trigger_y = e->y;
            triggers_.full_pending = true;
            trigger_cv_.notify_all();
        }
        return true;
    }

    if (!fresh()) return true;
    const bool ok = inject_event(payload);
    last_heard_ = now_ms();
    if (!ok) return false;
    // Typing and scrolling change the screen without moving the pointer.
    if (kind == protocol::InputKind::Key || kind == protocol::InputKind::Wheel) wake_video();
    if (log::log_enabled()) {
        if (const auto n = injected_log_.next())
            log::log_message(log::LogLevel::Info, "host",
                             "input injected count=" + std::to_string(n));
    }
    return true;
}

}  // namespace kelu::host
