/*
 * Reads a file in 4096-byte pieces until fread returns 0, which covers both end and error: a read
 * that fails midway returns what came before.
 */
#include "platform/files.h"

namespace kelu::platform {

std::string read_whole_file(const std::string& path) {
    std::FILE* f = open_file(path, "rb");
    if (!f) return {};
    std::string out;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
    std::fclose(f);
    return out;
}

}  // namespace kelu::platform
