/*
 * Reads steady_clock in microseconds, so changes to the wall clock do not move it.
 */
#include <chrono>

#include "platform/monotonic.h"

namespace kelu::platform {

std::uint64_t monotonic_micros() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace kelu::platform
