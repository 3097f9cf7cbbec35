/*
 * Asks Windows for the message of an error code, trims the line break and blanks from its end and
 * converts it to UTF-8.
 */
#include "platform/system_error_win.h"

#include <windows.h>

#include "platform/wide_text_win.h"

namespace kelu::platform {

std::string system_error_text(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores its own allocation in `buffer`, hence the cast of its
    // address. The text is copied before LocalFree releases it.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return text.empty() ? "unknown error" : to_utf8(text);
}

}  // namespace kelu::platform
