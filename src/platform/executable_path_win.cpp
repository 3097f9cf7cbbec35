#include <windows.h>

#include "platform/executable_path.h"
#include "platform/wide_text_win.h"

namespace kelu::platform {

std::wstring executable_path_wide() {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A result that fills the buffer may be cut short.
    if (length == 0 || length >= MAX_PATH) return {};
    return std::wstring(buffer, length);
}

std::string executable_path() { return to_utf8(executable_path_wide()); }

}  // namespace kelu::platform
