#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "relay/relay_endpoint.h"
#include "relay/relay_files.h"

namespace kelu::relay {

std::string executable_directory() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    const std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t sep = path.find_last_of('/');
    if (sep == std::string::npos) return {};
    return path.substr(0, sep);
}

std::FILE* open_for_reading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::string environment_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace kelu::relay
