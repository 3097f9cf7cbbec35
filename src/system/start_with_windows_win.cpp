/*
 * Adds or removes the current user's logon entry for this executable, opening the Run key with
 * write access only and closing it on each path that opened it.
 */
#include "system/start_with_windows_win.h"

#include <windows.h>

#include "platform/executable_path.h"

namespace kelu::system {

void apply_start_with_windows(bool enabled) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    if (enabled) {
        const std::wstring path = platform::executable_path_wide();
        // With no path known, an existing entry is left as it is.
        if (!path.empty()) {
            // The value is a command line, so a path with spaces needs the quotes to stay one
            // program name.
            const std::wstring quoted = L"\"" + path + L"\"";
            RegSetValueExW(key, kRunValueName, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(quoted.c_str()),
                           static_cast<DWORD>((quoted.size() + 1) * sizeof(wchar_t)));
        }
    } else {
        RegDeleteValueW(key, kRunValueName);
    }
    RegCloseKey(key);
}

}  // namespace kelu::system
