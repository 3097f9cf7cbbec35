// Windows Firewall rules for the running executable, added once per executable location.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_handle.h"

namespace kelu::system {

// How long an elevated command may run before it counts as failed.
inline constexpr std::uint32_t kElevatedCommandWaitMs = 20000;

// The chained netsh command that removes the program's rules (current and earlier names) and
// adds the four current ones for `executable`. Nullopt when the path holds a character that
// cmd.exe would act on even inside quotes ('%', '!', '"', control characters): such a path
// could change what the command does.
std::optional<std::wstring> firewall_command_line(std::wstring_view executable);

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
