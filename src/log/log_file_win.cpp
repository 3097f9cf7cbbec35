/*
 * Picks the log file's path: beside the executable, or under the user's local application data
 * when that folder is unknown.
 */
#include <windows.h>
#include <shlobj.h>

#include "log/log.h"
#include "platform/executable_path.h"
#include "platform/wide_text_win.h"

namespace kelu::log {

std::string log_file_path() {
    const std::string folder = platform::executable_directory();
    if (!folder.empty()) return folder + "\\kelu.log";
    wchar_t local[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                local))) {
        return {};
    }
    const std::string base = platform::to_utf8(local);
    if (base.empty()) return {};
    // CreateDirectoryW makes one level at a time, so the parent comes first. The results are
    // ignored because an existing folder also reports failure.
    CreateDirectoryW(platform::to_wide(base + "\\KeluWare").c_str(), nullptr);
    CreateDirectoryW(platform::to_wide(base + "\\KeluWare\\KeluDesk").c_str(), nullptr);
    return base + "\\KeluWare\\KeluDesk\\kelu.log";
}

}  // namespace kelu::log
