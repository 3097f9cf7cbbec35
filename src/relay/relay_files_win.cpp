/*
 * Answers where the executable lies, opens files and reads environment variables through the
 * wide-character Windows calls, converting text at the edges so that callers deal in narrow
 * strings only.
 */
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/wide_text_win.h"
#include "relay/relay_endpoint.h"
#include "relay/relay_files.h"

namespace kelu::relay {

std::string executable_directory() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    // A result as large as the buffer means the path was cut off; it counts as unknown rather than
    // giving a wrong folder.
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring path(buf, n);
    const std::size_t sep = path.find_last_of(L"\\/");
    if (sep == std::wstring::npos) return {};
    return platform::to_utf8(path.substr(0, sep));
}

std::FILE* open_for_reading(const std::string& path) { return _wfopen(platform::to_wide(path).c_str(), L"rb"); }

std::string environment_value(const char* name) {
    const std::wstring wide_name = platform::to_wide(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // The size from the first call includes the terminating null, while a successful second call
    // returns the length without it. So n >= size means the value grew between the two calls.
    if (n == 0 || n >= size) return {};
    value.resize(n);
    return platform::to_utf8(value);
}

}  // namespace kelu::relay
