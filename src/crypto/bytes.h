// Byte types of the cryptography interface and the wiping of secrets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelu::crypto {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;
inline constexpr std::size_t kKeySize = 32;
using Key = std::array<std::uint8_t, kKeySize>;
using Digest = std::array<std::uint8_t, 32>;

// Overwrites `bytes` with zeros in a way the compiler does not drop.
void wipe(std::span<std::uint8_t> bytes);

// True when both spans have the same length and bytes; the time taken does not depend on where
// they differ.
bool equal_in_constant_time(ByteView a, ByteView b);

}  // namespace kelu::crypto
