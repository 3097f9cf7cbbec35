/*
 * Formats date and time parts into a fixed-width file name, and derives numbered variants of a
 * name by inserting a suffix before its extension.
 */
#include <cstdio>

#include "render/png_file.h"

namespace kelu::render {

std::string screenshot_file_name(unsigned year, unsigned month, unsigned day, unsigned hour,
                                 unsigned minute, unsigned second) {
    char name[64];
    std::snprintf(name, sizeof name, "KeluDesk_%04u%02u%02u_%02u%02u%02u.png", year, month, day,
                  hour, minute, second);
    return name;
}

std::string numbered_file_name(const std::string& name, unsigned n) {
    if (n <= 1) return name;
    const std::size_t dot = name.rfind('.');
    // A name without a dot gets the suffix at its end: "shot" with n = 2 becomes "shot_2".
    const std::size_t at = dot == std::string::npos ? name.size() : dot;
    return name.substr(0, at) + "_" + std::to_string(n) + name.substr(at);
}

}  // namespace kelu::render
