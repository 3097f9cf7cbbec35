// Windows Firewall rules for the running executable: the command that sets them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelu::system {

// The chained netsh command that removes the program's rules (current and earlier names) and
// adds the four current ones for `executable`. Nullopt when the path holds a character that
// cmd.exe would act on even inside quotes ('%', '!', '"', control characters): such a path
// could change what the command does.
std::optional<std::wstring> firewall_command_line(std::wstring_view executable);

}  // namespace kelu::system
