/*
 * Reads an environment variable through the wide API and returns it as UTF-8; a missing variable,
 * or one that changes between the two calls so that it no longer fits, gives empty text.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/wide_text_win.h"
#include "platform/environment.h"

namespace kelu::platform {

std::string environment_value(const char* name) {
    const std::wstring wide_name = platform::to_wide(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    // The first call counts the terminating zero, this one does not, so success means n < size.
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    if (n == 0 || n >= size) return {};
    value.resize(n);
    return platform::to_utf8(value);
}

}  // namespace kelu::platform
