/*
 * Decides whether a datagram counter is new, using one bit per counter modulo 2048. may_accept
 * only looks, while accept slides the window and sets the bit.
 */
#include "secure/replay_window.h"

namespace kelu::secure {

bool ReplayWindow::may_accept(std::uint64_t counter) const {
    if (!any_ || counter > highest_) return true;
    // With highest_ at 5000, counter 2952 is 2048 behind and refused, while 2953 is 2047 behind
    // and its bit decides.
    if (highest_ - counter >= kReplayWindowSize) return false;
    return !seen_[counter % kReplayWindowSize];
}

void ReplayWindow::accept(std::uint64_t counter) {
    if (!any_ || counter > highest_) {
        const std::uint64_t start = any_ ? highest_ + 1 : counter;
        if (!any_ || counter - highest_ >= kReplayWindowSize) {
            seen_.reset();
        } else {
            // Slots of the counters the window slides over now stand for newer counters.
            for (std::uint64_t c = start; c <= counter; ++c) seen_.reset(c % kReplayWindowSize);
        }
        highest_ = counter;
        any_ = true;
    }
    seen_.set(counter % kReplayWindowSize);
}

}  // namespace kelu::secure
