// Checks of a path that came from the other device, before anything touches the disk, and the
// name a received file takes beside files that already exist. Portable: the rules are
// Windows's, applied on any system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelu::files {

// Longest name of one component, and of a whole path, in UTF-16 units as Windows counts them.
inline constexpr std::size_t kMaxComponentUnits = 255;
inline constexpr std::size_t kMaxWholePathUnits = 259;  // MAX_PATH less its terminating zero

// Why `relative` (UTF-8, '/' between components) may not be written under a folder; nothing
// when it may. Refused: an empty path or component, an absolute path, a drive letter or UNC
// prefix, a "." or ".." component, a backslash, a colon (alternate data streams) or another
// character Windows forbids in names, a control character, a reserved device name (CON, PRN,
// AUX, NUL, COM1-9, LPT1-9, with or without extension), a trailing dot or space, text that is
// not UTF-8, and a component longer than Windows allows.
std::optional<std::string> relative_path_problem(std::string_view relative);

// The same for the whole path once the folder it lands in is known: `folder_units` is the
// folder's length in UTF-16 units.
std::optional<std::string> whole_path_problem(std::size_t folder_units, std::string_view relative);

// UTF-16 units of UTF-8 text that passed the checks above.
std::size_t utf16_units(std::string_view utf8);

// "name.ext" when it is free, else "name (2).ext", "name (3).ext", ...; `taken` says whether a
// name (UTF-8, the last component only) is already used in the folder. Folders and names
// without an extension count up the same way ("Photos (2)"). Nothing when even
// "name (9999).ext" is taken.
std::optional<std::string> free_name(std::string_view name,
                                     const std::function<bool(const std::string&)>& taken);

}  // namespace kelu::files
