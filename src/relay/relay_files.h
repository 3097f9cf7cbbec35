// The path separator and the environment look-up relay resolution needs.
#pragma once

#include <string>

namespace kelu::relay {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Value of an environment variable, empty when unset.
std::string environment_value(const char* name);

}  // namespace kelu::relay
