#include "files/path_text.h"

#include <chrono>

namespace kelu::files {

namespace fs = std::filesystem;

std::string utf8_of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string generic_utf8_of(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_of_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// The file clock's epoch differs between systems: both conversions go through "now" of both
// clocks, which is exact to a few microseconds.
std::int64_t unix_ms_of(fs::file_time_type time) {
    using namespace std::chrono;
    const auto sys = system_clock::now() + duration_cast<system_clock::duration>(
                                               time - fs::file_time_type::clock::now());
    return duration_cast<milliseconds>(sys.time_since_epoch()).count();
}

fs::file_time_type file_time_of(std::int64_t unix_ms) {
    using namespace std::chrono;
    const system_clock::time_point sys{duration_cast<system_clock::duration>(milliseconds(unix_ms))};
    return fs::file_time_type::clock::now() +
           duration_cast<fs::file_time_type::duration>(sys - system_clock::now());
}

}  // namespace kelu::files
