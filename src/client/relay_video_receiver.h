// The picture through the relay: a thread of its own opens the relay stream (and opens it again
// when it breaks), reads what is queued and hands on the newest full frame with the newest
// region after it, and watches a quiet stream (see StreamWatch). What a frame becomes on the
// screen is the caller's (`present`).
//
// Threads: start(), join(), reconnect_now() and forget() are the client thread's; the hooks run
// on the receiver's thread. `active_` and `failures_` are atomics read by both; the wait for the
// next attempt uses `wait_mutex_`, a leaf.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "client/stream_watch.h"
#include "net/relay_stream.h"

namespace kelu::client {

class RelayVideoReceiver {
public:
    using Clock = std::chrono::steady_clock;

    struct Hooks {
        std::function<bool()> live;  // the session goes on; false ends the thread
        std::function<net::StreamOpenResult()> open;
        // A stream was opened: `again` after an earlier one of this thread.
        std::function<void(bool again)> opened;
        std::function<void(const net::RelayFrame&)> present;
        std::function<Clock::time_point()> host_heard;  // any datagram from the host
        std::function<void()> ask_for_picture;          // the host answers with a full frame
        std::function<void()> enter, leave;             // on the thread, first and last
        std::function<void()> news;                     // take_news() has something (may be empty)
        // Every frame read, shown or not (the session reports what arrived); may be empty.
        std::function<void(const net::RelayFrame&)> arrived;
    };

    // Pauses before the next attempt to open the stream.
    static constexpr std::chrono::milliseconds kFirstRetry{120};  // none opened yet
    static constexpr std::chrono::milliseconds kRetry{400};
    // Pause after a stalled stream is closed, before it is opened again.
    static constexpr std::chrono::milliseconds kAfterStallRetry{150};
    // How long one read waits: short while frames flow, so a stall is noticed in time.
    static constexpr int kActiveReadMs = 150;
    static constexpr int kIdleReadMs = 1500;
    // Reads of a new stream that bring nothing before it is opened again.
    static constexpr unsigned kSilentReadsBeforeRetry = 10;

    RelayVideoReceiver(net::RelayStream& stream, Hooks hooks)
        : stream_(stream), hooks_(std::move(hooks)) {}
    ~RelayVideoReceiver() { join(); }
    RelayVideoReceiver(const RelayVideoReceiver&) = delete;
    RelayVideoReceiver& operator=(const RelayVideoReceiver&) = delete;

    // Starts the thread unless it runs; the first attempt to open comes at once.
    void start();
    // Waits for the thread, which ends once `live` says so (call after ending the session).
    void join();
    // The stream was closed on purpose: open it again without the pause.
    void reconnect_now();
    // A new session: no frame counts as seen yet.
    void forget() {
        active_.store(false);
        failures_.store(0);
    }
    // Frames have come on the current stream.
    bool active() const { return active_.load(); }
    bool started() const { return thread_.joinable(); }
    // What the person should be told of the stream since the last call: why it cannot be
    // opened (once an attempt after the first failed too, so that one refusal while the relay
    // pairs the session says nothing), or an empty text when it opened after such news.
    std::optional<std::string> take_news();

private:
    void run();
    bool wait_until(Clock::time_point deadline);  // false when woken early

    net::RelayStream& stream_;
    Hooks hooks_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> active_{false};
    std::atomic<unsigned> failures_{0};
    std::mutex wait_mutex_;
    std::condition_variable wake_;
    bool woken_ = false;               // guarded by wait_mutex_
    std::mutex news_mutex_;            // a leaf
    std::optional<std::string> news_;  // guarded by news_mutex_
    std::string told_;                 // receiver thread only: the failure last posted
    unsigned failed_opens_ = 0;        // receiver thread only: in a row
    void note_open(const net::StreamOpenResult& result);
    StreamWatch watch_;  // receiver thread only
};

}  // namespace kelu::client
