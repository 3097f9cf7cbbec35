// Byte <-> text forms used for stored values: lower-case hexadecimal and base64.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::config {

// Two lower-case digits per byte, in order, no separators.
std::string to_lower_hex(std::span<const std::uint8_t> bytes);

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: nullopt for any character outside the alphabet or a bad length or padding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace kelu::config
