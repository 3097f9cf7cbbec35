/*
 * Computes when the next Hello is due; the caller does the sending and reports each event here.
 */
#include "client/hello_schedule.h"

#include <algorithm>

namespace kelu::client {

using namespace std::chrono_literals;

HelloSchedule::HelloSchedule(bool relay_mode)
    : first_(relay_mode ? 2500ms : 1000ms),
      restart_(relay_mode ? 1000ms : 500ms),
      max_(relay_mode ? 12000ms : 5000ms),
      interval_(first_) {}

void HelloSchedule::started(Clock::time_point now) {
    interval_ = first_;
    next_ = now + interval_;
}

void HelloSchedule::connected_round() { interval_ = first_; }

void HelloSchedule::session_ended(Clock::time_point now) {
    next_ = now;
    interval_ = restart_;
}

// The current interval is used before it doubles: in relay mode, resends after the start are
// spaced 2.5, 5, 10, then 12 seconds.
void HelloSchedule::resent(Clock::time_point now) {
    next_ = now + interval_;
    interval_ = std::min(max_, interval_ * 2);
}

}  // namespace kelu::client
