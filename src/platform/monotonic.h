// The program's one monotonic clock.
#pragma once

#include <cstdint>

namespace kelu::platform {

// Microseconds from an arbitrary fixed origin; never goes backwards. Packet senders truncate it
// to 32 bits.
std::uint64_t monotonic_micros();

}  // namespace kelu::platform
