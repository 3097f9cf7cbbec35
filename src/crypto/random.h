// Random bytes from the operating system's cryptographic random source.
#pragma once

#include <cstdint>
#include <span>

namespace kelu::crypto {

// Fills `out`; false (with `out` zeroed) when the system source fails.
bool random_bytes(std::span<std::uint8_t> out);

}  // namespace kelu::crypto
