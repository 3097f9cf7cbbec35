// The dated file names of saved screenshots.
#pragma once

#include <string>

namespace kelu::render {

// "KeluDesk_YYYYMMDD_HHMMSS.png".
std::string screenshot_file_name(unsigned year, unsigned month, unsigned day, unsigned hour,
                                 unsigned minute, unsigned second);

// The name of the n-th file saved under `name` within one second: `name` itself for n <= 1,
// else "_n" before the extension ("KeluDesk_20250304_050607_2.png").
std::string numbered_file_name(const std::string& name, unsigned n);

}  // namespace kelu::render
