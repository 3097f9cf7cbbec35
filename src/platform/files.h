// Opening files by UTF-8 path on both platforms.
#pragma once

#include <cstdio>
#include <string>

namespace kelu::platform {

// std::fopen with a UTF-8 path. Other processes may read and write the file meanwhile.
std::FILE* open_file(const std::string& path, const char* mode);
// Whole file as bytes; empty when missing or unreadable.
std::string read_whole_file(const std::string& path);

}  // namespace kelu::platform
