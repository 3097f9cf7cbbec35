/*
 * Opens files with plain fopen, handing the path's bytes over unchanged.
 */
#include "platform/files.h"

namespace kelu::platform {

std::FILE* open_file(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

}  // namespace kelu::platform
