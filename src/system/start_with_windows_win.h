// The logon entry that starts the program when the current user signs in.
#pragma once

#include "platform/windows_only.h"

#include <string>

namespace kelu::system {

// Run key value "KeluDesk" under HKEY_CURRENT_USER.
inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"KeluDesk";

// Writes the quoted executable path when enabled, removes the entry when not. Silent on failure.
void apply_start_with_windows(bool enabled);

}  // namespace kelu::system
