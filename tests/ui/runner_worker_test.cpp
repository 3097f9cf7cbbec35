// The sessions screen's runner worker: one runner at a time on its own thread, stopped even when
// the runner clears its stop flag late, and free to start again after a runner ended or threw.
#include "ui/runner_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace kelu::ui {
namespace {

using namespace std::chrono_literals;

bool wait_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    return done();
}

void short_wait() { std::this_thread::sleep_for(2ms); }

// Behaves like the program's runner: clears its stop flag when it starts (after `late`), then
// runs until asked to stop, for 5 s at the most.
struct Runner {
    std::chrono::milliseconds late{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped_by_request{false};
    std::atomic<int> runs{0};
    std::atomic<int> running{0};
    std::atomic<int> stop_requests{0};
    std::mutex mutex;  // guards last_id
    std::string last_id;

    SessionRunnerHooks hooks() {
        return {[this](config::AppConfig settings) {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        last_id = settings.KeluId;
                    }
                    ++runs;
                    ++running;
                    std::this_thread::sleep_for(late);
                    stop.exchange(false);
                    const auto end = std::chrono::steady_clock::now() + 5s;
                    while (!stop.load() && std::chrono::steady_clock::now() < end) {
                        std::this_thread::sleep_for(1ms);
                    }
                    stopped_by_request = stop.load();
                    --running;
                    return 0;
                },
                [this] {
                    ++stop_requests;
                    return stop.exchange(true);
                }};
    }
};

config::AppConfig settings_with_id(const std::string& id) {
    config::AppConfig c;
    c.KeluId = id;
    return c;
}

TEST(RunnerWorker, RunsOneRunnerAtATimeWithItsOwnSettings) {
    Runner runner;
    const SessionRunnerHooks hooks = runner.hooks();
    RunnerWorker worker(hooks);
    EXPECT_FALSE(worker.active());
    ASSERT_TRUE(worker.start(settings_with_id("123456789")));
    ASSERT_TRUE(wait_until([&] { return runner.running == 1; }));
    EXPECT_TRUE(worker.active());
    // A second start while one runs leaves it alone.
    EXPECT_TRUE(worker.start(settings_with_id("987654321")));
    worker.stop(short_wait);
    EXPECT_FALSE(worker.active());
    EXPECT_EQ(runner.runs, 1);
    EXPECT_TRUE(runner.stopped_by_request);
    std::lock_guard<std::mutex> lock(runner.mutex);
    EXPECT_EQ(runner.last_id, "123456789");
}

// The stop request comes before the runner has cleared its flag: it is asked again until it
// returns, so the wait ends by the request and not by the runner's own time limit.
TEST(RunnerWorker, StopReachesARunnerThatClearsItsStopFlagLate) {
    Runner runner;
    runner.late = 50ms;
    const SessionRunnerHooks hooks = runner.hooks();
    RunnerWorker worker(hooks);
    ASSERT_TRUE(worker.start(config::AppConfig{}));
    worker.stop(short_wait);
    EXPECT_TRUE(runner.stopped_by_request);
    EXPECT_GE(runner.stop_requests, 2);
}

TEST(RunnerWorker, StartsAgainAfterItsRunnerEndedOrThrew) {
    std::atomic<int> runs{0};
    const SessionRunnerHooks hooks{[&](config::AppConfig) -> int {
                                       if (++runs == 1) throw std::runtime_error("no socket");
                                       return 0;
                                   },
                                   {}};
    RunnerWorker worker(hooks);
    ASSERT_TRUE(worker.start(config::AppConfig{}));
    ASSERT_TRUE(wait_until([&] { return runs == 1 && !worker.active(); }));
    ASSERT_TRUE(worker.start(config::AppConfig{}));
    ASSERT_TRUE(wait_until([&] { return runs == 2 && !worker.active(); }));
    worker.stop(short_wait);  // nothing runs: returns at once, without a stop hook
}

TEST(RunnerWorker, GoingAwayStopsAndJoinsARunningRunner) {
    Runner runner;
    const SessionRunnerHooks hooks = runner.hooks();
    {
        RunnerWorker worker(hooks);
        ASSERT_TRUE(worker.start(config::AppConfig{}));
        ASSERT_TRUE(wait_until([&] { return runner.running == 1; }));
    }
    EXPECT_EQ(runner.running, 0);
    EXPECT_TRUE(runner.stopped_by_request);
}

TEST(RunnerWorker, WithoutARunnerNothingStarts) {
    const SessionRunnerHooks none;
    RunnerWorker worker(none);
    EXPECT_TRUE(worker.start(config::AppConfig{}));
    EXPECT_FALSE(worker.active());
}

}  // namespace
}  // namespace kelu::ui
