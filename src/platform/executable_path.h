// Where the running executable lives. Settings files, the log and the logon entry all start here.
#pragma once

#include <string>

namespace kelu::platform {

// Full path of the running executable (UTF-8); empty when unknown or cut short.
std::string executable_path();
// The folder part of executable_path(): the text before its last "\" or "/"; empty when there
// is none.
std::string executable_directory();

#ifdef _WIN32
// The same path as the system reports it, for Windows calls that take it back unchanged.
std::wstring executable_path_wide();
#endif

}  // namespace kelu::platform
