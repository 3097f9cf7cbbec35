/*
 * Picks the folder anew on each call: the configured path if there is one, else KeluDesk under the
 * shell's Downloads folder, else KeluDesk under the temporary directory. The folder is not created
 * here.
 */
#include "files/received_folder.h"

#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>

#include "config/app_config.h"
#include "files/path_text.h"

namespace kelu::files {

std::filesystem::path received_files_folder() {
    const std::string chosen =
        config::app_config().read([](const config::AppConfig& c) { return c.ReceivedFilesFolder; });
    if (!chosen.empty()) return path_of_utf8(chosen);
    PWSTR downloads = nullptr;
    std::filesystem::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &downloads)) && downloads)
        folder = std::filesystem::path(downloads) / L"KeluDesk";
    // Runs after a failed lookup too; a null pointer is ignored.
    CoTaskMemFree(downloads);
    if (folder.empty()) folder = std::filesystem::temp_directory_path() / L"KeluDesk";
    return folder;
}

}  // namespace kelu::files
