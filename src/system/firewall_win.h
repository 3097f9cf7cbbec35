// Windows Firewall rules for the running executable, added once per executable location.
#pragma once

#include "platform/windows_only.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/window_handle.h"
#include "system/firewall.h"

namespace kelu::system {

// How long an elevated command may run before it counts as failed.
inline constexpr std::uint32_t kElevatedCommandWaitMs = 20000;

// True when the rules are known to be in place (recorded for this path, or added now).
[[nodiscard]] bool ensure_firewall_rules(platform::WindowHandle owner, bool reserved);

// The same for a given executable path, with the command run by `run` (the elevated command in
// the program; tests pass a runner of their own).
[[nodiscard]] bool ensure_firewall_rules_for(std::wstring_view executable,
                                             const std::function<bool(const std::wstring&)>& run);

// "cmd.exe /c <command>" elevated and hidden; true only when it ends with exit code 0 within
// `wait_ms`. A command still running after the wait is left to finish on its own.
[[nodiscard]] bool run_elevated_command(const std::wstring& command,
                                        std::uint32_t wait_ms = kElevatedCommandWaitMs);

}  // namespace kelu::system
