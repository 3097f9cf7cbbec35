/*
 * Finds the running program through the /proc/self/exe link. readlink adds no terminating zero and
 * cuts silently, so a full buffer counts as failure.
 */
#include <unistd.h>

#include "platform/executable_path.h"

namespace kelu::platform {

std::string executable_path() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kelu::platform
