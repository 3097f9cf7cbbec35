// The path separator and the one environment look-up of the program.
#pragma once

#include <string>

namespace kelu::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Value of an environment variable, empty when unset.
std::string environment_value(const char* name);

}  // namespace kelu::platform
