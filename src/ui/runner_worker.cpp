/*
 * Runs one session runner at a time on a worker thread that the GUI thread starts, stops and
 * joins. `active_` carries the state between the two: start() raises it before the thread exists,
 * the worker lowers it once the runner is done, and stop() keeps asking until it sees it lowered,
 * then joins.
 */
#include "ui/runner_worker.h"

#include <chrono>
#include <exception>
#include <string>
#include <system_error>

#include "log/log.h"

namespace kelu::ui {

RunnerWorker::~RunnerWorker() {
    stop([this] { wait_finished(); });
}

void RunnerWorker::wait_finished() {
    std::unique_lock<std::mutex> lock(done_mutex_);
    done_cv_.wait_for(lock, kAskAgain, [this] { return !active_.load(); });
}

bool RunnerWorker::start(config::AppConfig settings) {
    if (!hooks_.run || active_.load()) return true;
    // A runner that ended by itself leaves its thread joinable, and assigning over a joinable
    // std::thread would terminate the program.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    active_.exchange(true);
    try {
        thread_ = std::thread([this, settings = std::move(settings)]() mutable {
            try {
                hooks_.run(std::move(settings));
            } catch (const std::exception& e) {
                log::log_message(log::LogLevel::Error, "ui",
                                 std::string("session runner failed: ") + e.what());
            }
            {
                // Changing the flag under the mutex keeps it from falling between the waiter's
                // check and its sleep, where the notification would be lost.
                std::lock_guard<std::mutex> lock(done_mutex_);
                active_.exchange(false);
            }
            done_cv_.notify_all();
            if (finished_) finished_();
        });
    } catch (const std::system_error& e) {
        active_.exchange(false);
        log::log_message(log::LogLevel::Error, "ui",
                         std::string("cannot start the session worker: ") + e.what());
        return false;
    }
    return true;
}

void RunnerWorker::request_stop() {
    if (active_.load() && hooks_.request_stop) hooks_.request_stop();
}

void RunnerWorker::stop(const std::function<void()>& wait) {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) return;  // never join itself
    while (active_.load()) {
        if (hooks_.request_stop) hooks_.request_stop();
        wait();
    }
    // Needed even when the loop never ran: the thread may still be inside `finished_`.
    thread_.join();
}

}  // namespace kelu::ui
