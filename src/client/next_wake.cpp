/*
 * Turns the earliest recorded deadline into a bounded sleep time.
 */
#include "client/next_wake.h"

namespace kelu::client {

int NextWake::timeout_ms(Clock::time_point now, int longest) const {
    if (!when_) return longest;
    if (*when_ <= now) return 0;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*when_ - now);
    // Compared before narrowing, so a distant deadline cannot overflow the int.
    return wait.count() >= longest ? longest : static_cast<int>(wait.count());
}

}  // namespace kelu::client
