/*
 * Asks the Windows shell for the Pictures folder and derives the default screenshot folder from
 * it, keeping the answer for the whole process.
 */
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include "config/app_config.h"
#include "platform/legacy_names.h"
#include "platform/wide_text_win.h"

namespace kelu::config {
namespace {
std::string compute_default_folder() {
    PWSTR path = nullptr;
    std::string folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &path)) && path) {
        folder = platform::to_utf8(path);
    }
    // Needed after a failed lookup too; a null pointer is accepted.
    CoTaskMemFree(path);
    if (folder.empty()) return platform::kFallbackScreenshotFolder;
    return folder + "\\KeluDesk";
}
}  // namespace

const std::string& default_screenshot_folder() {
    static const std::string folder = compute_default_folder();
    return folder;
}

}  // namespace kelu::config
