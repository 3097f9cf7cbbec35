/*
 * Turns the performance counter into microseconds by way of nanoseconds, with exact integer
 * shortcuts for two counter frequencies and a general path for the rest.
 */
#include <windows.h>

#include "platform/monotonic.h"

namespace kelu::platform {

std::uint64_t monotonic_micros() {
    LARGE_INTEGER counter, freq;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&freq);
    const std::uint64_t c = static_cast<std::uint64_t>(counter.QuadPart);
    const std::uint64_t f = static_cast<std::uint64_t>(freq.QuadPart);
    std::uint64_t ns;
    if (f == 10000000) {
        ns = c * 100;
    } else if (f == 24000000) {
        // 1e9 / 24e6 = 125 / 3
        const std::uint64_t whole = c / 24000000;
        const std::uint64_t part = c % 24000000;
        // The remainder stays below 24000000, so the product fits easily. For c = 36000000: whole
        // 1, part 12000000, giving 1000000000 + 500000000 ns, or 1500000 microseconds.
        ns = whole * 1000000000ull + part * 125 / 3;
    } else {
        // Whole seconds and the remainder separately, so nothing overflows.
        const std::uint64_t whole = c / f;
        const std::uint64_t part = c % f;
        ns = whole * 1000000000ull + part * 1000000000ull / f;
    }
    return ns / 1000;
}

}  // namespace kelu::platform
