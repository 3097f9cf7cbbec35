#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <share.h>

#include "log/log.h"
#include "platform/wide_text_win.h"

namespace kelu::log {

std::string log_file_path() {
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        std::wstring path(exe, n);
        const size_t sep = path.find_last_of(L"\\/");
        if (sep != std::wstring::npos && sep > 0) {
            return platform::to_utf8(path.substr(0, sep)) + "\\kelu.log";
        }
    }
    wchar_t local[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                local))) {
        return {};
    }
    const std::string base = platform::to_utf8(local);
    if (base.empty()) return {};
    CreateDirectoryW(platform::to_wide(base + "\\KeluWare").c_str(), nullptr);
    CreateDirectoryW(platform::to_wide(base + "\\KeluWare\\KeluDesk").c_str(), nullptr);
    return base + "\\KeluWare\\KeluDesk\\kelu.log";
}

namespace detail {
void append_to_file(const std::string& path, const std::string& line) {
    // Binary append keeps lines ending in a bare line feed; other processes may share the file.
    std::FILE* f = _wfsopen(platform::to_wide(path).c_str(), L"ab", _SH_DENYNO);
    if (!f) return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}
}  // namespace detail

}  // namespace kelu::log
