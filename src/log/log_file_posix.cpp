// Native build: the log file sits beside the executable, else under the user's data folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "log/log.h"

namespace kelu::log {

std::string log_file_path() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    if (n > 0 && static_cast<size_t>(n) < sizeof exe) {
        std::string path(exe, static_cast<size_t>(n));
        const size_t sep = path.find_last_of('/');
        if (sep != std::string::npos && sep > 0) return path.substr(0, sep) + "/kelu.log";
    }
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    const std::string base = std::string(home) + "/.local/share";
    mkdir((base + "/KeluWare").c_str(), 0700);
    mkdir((base + "/KeluWare/KeluDesk").c_str(), 0700);
    return base + "/KeluWare/KeluDesk/kelu.log";
}

namespace detail {
void append_to_file(const std::string& path, const std::string& line) {
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}
}  // namespace detail

}  // namespace kelu::log
