// The thread on which the sessions screen runs the session runner. Portable: the screen gives
// it what to do while it waits for a runner to stop (serve the window's sent messages).
//
// Threads: every member function is called on the owning (GUI) thread only. The worker thread
// touches nothing but `active_`, which start() sets and the worker clears when its runner
// returns (both by exchange), then `done_cv_` (under `done_mutex_`, a leaf) and the `finished`
// hook; the thread object itself belongs to the owning thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "config/app_config.h"
#include "ui/sessions_screen.h"

namespace kelu::ui {

class RunnerWorker {
public:
    // `hooks` must outlive the worker.
    // `finished` runs on the worker thread each time its runner has returned (the screen
    // signals the event its waits watch).
    explicit RunnerWorker(const SessionRunnerHooks& hooks, std::function<void()> finished = {})
        : hooks_(hooks), finished_(std::move(finished)) {}
    // Asks a running runner to stop and joins it.
    ~RunnerWorker();
    RunnerWorker(const RunnerWorker&) = delete;
    RunnerWorker& operator=(const RunnerWorker&) = delete;

    // Runs the runner on a new thread with `settings`, unless one is running or there is no
    // runner; a worker whose runner ended by itself is released first. False only when the
    // thread could not be started (the reason is logged).
    bool start(config::AppConfig settings);
    // True from start() until the runner has returned.
    bool active() const { return active_.load(); }
    // Asks a running runner to stop, without waiting.
    void request_stop();
    // Waits for a running runner to stop and joins its thread, asking it again before each
    // `wait` (a runner that clears its stop flag while starting up would otherwise miss the
    // request). `wait` should return once the runner finished, or after a while (kAskAgain);
    // the screen serves the messages other threads send to its window there, so they cannot
    // deadlock against the join. Does nothing on the worker thread itself.
    void stop(const std::function<void()>& wait);
    // How long a stop waits before it asks a runner again.
    static constexpr std::chrono::milliseconds kAskAgain{250};

private:
    // Waits until the runner finished or kAskAgain passed.
    void wait_finished();

    const SessionRunnerHooks& hooks_;
    const std::function<void()> finished_;
    std::thread thread_;
    std::atomic<bool> active_{false};
    std::mutex done_mutex_;
    std::condition_variable done_cv_;  // with done_mutex_: active_ went false
};

}  // namespace kelu::ui
