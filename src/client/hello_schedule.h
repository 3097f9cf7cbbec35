// When the client sends its next Hello: a back-off that doubles up to a ceiling while nobody
// answers, held at the first step while connected, and restarted short after a session ended.
#pragma once

#include <chrono>

namespace kelu::client {

class HelloSchedule {
public:
    using Clock = std::chrono::steady_clock;
    using Duration = std::chrono::milliseconds;

    // Relay mode waits longer: its Hello crosses the relay and may wake a sleeping host.
    explicit HelloSchedule(bool relay_mode);

    Duration first_interval() const { return first_; }
    Duration restart_interval() const { return restart_; }
    Duration max_interval() const { return max_; }
    Duration interval() const { return interval_; }
    Clock::time_point next_hello() const { return next_; }

    // The first Hello went out at `now`.
    void started(Clock::time_point now);
    // Every round while connected: the interval falls back to its first step.
    void connected_round();
    // A session ended and may reconnect: the next Hello is due at once.
    void session_ended(Clock::time_point now);
    bool due(Clock::time_point now) const { return now >= next_; }
    // A Hello was re-sent at `now`.
    void resent(Clock::time_point now);

private:
    Duration first_;
    Duration restart_;
    Duration max_;
    Duration interval_;
    Clock::time_point next_{};
};

}  // namespace kelu::client
