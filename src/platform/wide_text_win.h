// UTF-8 <-> UTF-16 at the Windows API boundary. Texts are UTF-8 everywhere else.
#pragma once

#include "platform/windows_only.h"

#include <string>
#include <string_view>

namespace kelu::platform {

std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace kelu::platform
