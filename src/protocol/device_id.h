// Device IDs ("Kelu ID"): nine decimal digits; shown as three groups of three and carried in
// 12-byte zero-padded ASCII fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace kelu::protocol {

inline constexpr std::size_t kDeviceIdDigits = 9;
inline constexpr std::size_t kIdFieldSize = 12;

// Uniform over 100000000..999999999, from the calling thread's own generator.
std::string generate_device_id();
// Same draw from a given generator (lets a test fix the seed).
std::string generate_device_id(std::mt19937& rng);

std::string normalize_device_id(std::string_view text);
bool is_valid_device_id(std::string_view text);
std::string format_device_id(std::string_view text);

std::string read_id_field(const std::uint8_t* bytes, std::size_t length);
void write_id_field(std::uint8_t* destination, std::size_t length, std::string_view text);

}  // namespace kelu::protocol
