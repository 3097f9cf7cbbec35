// The few platform services relay resolution needs: the executable's folder, whole-file reads
// and the environment.
#pragma once

#include <string>

namespace kelu::relay {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whole file as bytes; empty when missing or unreadable. `path` is UTF-8.
std::string read_whole_file(const std::string& path);
// Value of an environment variable, empty when unset.
std::string environment_value(const char* name);

}  // namespace kelu::relay
