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

}  // namespace kelu::render
