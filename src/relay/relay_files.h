// The few platform services relay resolution needs: the executable's folder, whole-file reads
// and the environment.
#pragma once

#include <cstdio>
#include <string>

namespace kelu::relay {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Opens a file for binary reading; `path` is UTF-8. Null when it cannot be opened.
std::FILE* open_for_reading(const std::string& path);
// Whole file as bytes; empty when missing or unreadable.
std::string read_whole_file(const std::string& path);
// Value of an environment variable, empty when unset.
std::string environment_value(const char* name);

}  // namespace kelu::relay
