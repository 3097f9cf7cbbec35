// Native build: the log file sits beside the executable, else under the user's data folder.
#include <sys/stat.h>

#include <cstdlib>

#include "log/log.h"
#include "platform/executable_path.h"

namespace kelu::log {

std::string log_file_path() {
    const std::string folder = platform::executable_directory();
    if (!folder.empty()) return folder + "/kelu.log";
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    const std::string base = std::string(home) + "/.local/share";
    mkdir((base + "/KeluWare").c_str(), 0700);
    mkdir((base + "/KeluWare/KeluDesk").c_str(), 0700);
    return base + "/KeluWare/KeluDesk/kelu.log";
}

}  // namespace kelu::log
