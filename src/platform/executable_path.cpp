/*
 * Cuts the file name off executable_path(); an unknown path therefore gives an empty folder too.
 */
#include "platform/executable_path.h"

namespace kelu::platform {

std::string executable_directory() {
    const std::string path = executable_path();
    const std::size_t sep = path.find_last_of("\\/");
    if (sep == std::string::npos) return {};
    return path.substr(0, sep);
}

}  // namespace kelu::platform
