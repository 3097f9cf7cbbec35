#include "client/relay_video_receiver.h"

#include <utility>

#include "log/log.h"

namespace kelu::client {

namespace {

constexpr const char* kComponent = "client";

void warn(const char* text) { log::log_message(log::LogLevel::Warn, kComponent, text); }

}  // namespace

void RelayVideoReceiver::start() {
    if (thread_.joinable()) {
        if (running_.load()) return;
        thread_.join();  // it left on its own; make room for the new one
    }
    running_.store(true);
    thread_ = std::thread([this] {
        if (hooks_.enter) hooks_.enter();
        run();
        if (hooks_.leave) hooks_.leave();
        running_.store(false);
    });
}

void RelayVideoReceiver::join() {
    if (!thread_.joinable()) return;
    reconnect_now();  // ends a wait for the next attempt, so `live` is looked at again
    thread_.join();
}

void RelayVideoReceiver::reconnect_now() {
    {
        std::lock_guard<std::mutex> lock(wait_mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

bool RelayVideoReceiver::wait_until(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(wait_mutex_);
    const bool woken = wake_.wait_until(lock, deadline, [this] { return woken_; });
    woken_ = false;
    return !woken;
}

std::optional<std::string> RelayVideoReceiver::take_news() {
    std::lock_guard<std::mutex> lock(news_mutex_);
    return std::exchange(news_, std::nullopt);
}

void RelayVideoReceiver::note_open(const net::StreamOpenResult& result) {
    std::string text;
    if (result) {
        failed_opens_ = 0;
        if (told_.empty()) return;
    } else {
        if (++failed_opens_ < 2) return;
        text = net::stream_failure_text(result);
        if (text == told_) return;
    }
    told_ = text;
    {
        std::lock_guard<std::mutex> lock(news_mutex_);
        news_ = std::move(text);
    }
    if (hooks_.news) hooks_.news();
}

void RelayVideoReceiver::run() {
    bool ever_opened = false;
    Clock::time_point next_attempt = Clock::now();
    net::RelayFrame held, held_full;

    while (hooks_.live()) {
        if (!stream_.connected()) {
            if (Clock::now() >= next_attempt) {
                const net::StreamOpenResult opened = hooks_.open();
                if (opened) {
                    active_.store(false);
                    failures_.store(0);
                    watch_.frame(Clock::now());
                    hooks_.opened(ever_opened);
                    ever_opened = true;
                }
                note_open(opened);
                next_attempt = Clock::now() + (ever_opened ? kRetry : kFirstRetry);
            }
            if (!stream_.connected()) {
                // Nothing to read: sleep until the next attempt, or until woken.
                if (!wait_until(next_attempt)) next_attempt = Clock::now();
                continue;
            }
        }

        const bool active = active_.load();
        if (stream_.receive_frame(held, active ? kActiveReadMs : kIdleReadMs)) {
            failures_.store(0);
            if (!active) {
                active_.store(true);
                log::log_message(log::LogLevel::Info, kComponent, "TCP video streaming active");
            }
            // Only the newest picture matters: whatever else is queued is read too, and the
            // newest full frame is shown with the newest region after it drawn over it.
            bool full_held = false, region_held = false;
            do {
                if (hooks_.arrived) hooks_.arrived(held);
                if (held.region) {
                    region_held = true;
                } else {
                    std::swap(held_full, held);
                    full_held = true;
                    region_held = false;
                }
            } while (hooks_.live() && stream_.receive_frame(held, 0));
            watch_.frame(Clock::now());
            if (full_held) hooks_.present(held_full);
            if (region_held) hooks_.present(held);
        } else if (stream_.is_broken()) {
            stream_.close();  // opened again at the top
        } else if (active) {
            // A still screen sends nothing: the stream is given up only when the host is
            // silent too, or when a picture asked for does not come.
            switch (watch_.check(Clock::now(), hooks_.host_heard())) {
                case StreamWatch::Action::None:
                    break;
                case StreamWatch::Action::AskForPicture:
                    hooks_.ask_for_picture();
                    break;
                case StreamWatch::Action::Reconnect:
                    warn("TCP video stalled \xE2\x80\x94 reconnecting");
                    stream_.close();
                    failures_.store(0);
                    active_.store(false);
                    next_attempt = Clock::now() + kAfterStallRetry;
                    break;
            }
        } else if (failures_.fetch_add(1) + 1 >= kSilentReadsBeforeRetry) {
            warn("TCP video unavailable \xE2\x80\x94 retrying");
            stream_.close();
            failures_.store(0);
            next_attempt = Clock::now() + kRetry;
        }
    }
}

}  // namespace kelu::client
