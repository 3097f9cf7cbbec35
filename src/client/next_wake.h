// The earliest of a loop's timers, and how long the loop may sleep until it. The client's loop
// is woken early by datagrams, window messages and the other threads; this is only its timers.
#pragma once

#include <chrono>
#include <optional>

namespace kelu::client {

class NextWake {
public:
    using Clock = std::chrono::steady_clock;

    // A timer due at `when` (past or present: the loop turns at once).
    void at(Clock::time_point when) {
        if (!when_ || when < *when_) when_ = when;
    }
    std::optional<Clock::time_point> when() const { return when_; }

    // Milliseconds to sleep from `now`, at most `longest`: 0 once the earliest timer is due,
    // and rounded up otherwise, so a timer less than a millisecond away costs one sleep of a
    // millisecond rather than a run of turns that find nothing due.
    int timeout_ms(Clock::time_point now, int longest) const;

private:
    std::optional<Clock::time_point> when_;
};

}  // namespace kelu::client
