// Paths as UTF-8 text, the way they travel on the file stream, and file times as Unix
// milliseconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelu::files {

std::string utf8_of(const std::filesystem::path& path);
// The generic form, '/' between components.
std::string generic_utf8_of(const std::filesystem::path& path);
std::filesystem::path path_of_utf8(std::string_view text);

std::int64_t unix_ms_of(std::filesystem::file_time_type time);
std::filesystem::file_time_type file_time_of(std::int64_t unix_ms);

}  // namespace kelu::files
