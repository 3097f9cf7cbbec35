// ClientApp's file transfer: what the person sends (the file dialog, files dropped onto the
// viewer) and the windows that show transfers and the remote device's files.
#include <windows.h>
#include <commdlg.h>

#include <thread>

#include "client/client_app_win.h"
#include "client/client_output.h"
#include "files/path_text.h"

namespace kelu::client {

namespace {

// The paths an Explorer-style multi-selection returns: the folder, then each name, each
// ending in a zero; a single choice is one full path.
std::vector<std::filesystem::path> chosen_paths(const wchar_t* buffer) {
    std::vector<std::filesystem::path> out;
    const std::wstring first = buffer;
    const wchar_t* name = buffer + first.size() + 1;
    if (*name == L'\0') {
        out.emplace_back(first);
        return out;
    }
    for (; *name != L'\0'; name += wcslen(name) + 1) out.push_back(std::filesystem::path(first) / name);
    return out;
}

}  // namespace

void ClientApp::send_files(std::vector<std::filesystem::path> paths) {
    const auto link = session_ ? session_->files() : nullptr;
    if (!link) {
        print_progress("[client] file transfer is not available in this session\n");
        return;
    }
    for (const auto& p : paths) print_progress("[client] sending " + files::utf8_of(p) + "\n");
    link->send_paths(std::move(paths));
    show_file_windows(false);
}

void ClientApp::choose_files_to_send() {
    const auto link = session_ ? session_->files() : nullptr;
    if (!link) {
        print_progress("[client] file transfer is not available in this session\n");
        return;
    }
    HWND owner = static_cast<HWND>(window_.viewer().window_handle());
    std::weak_ptr<files::FileLink> weak = link;
    std::thread([owner, weak] {
        std::vector<wchar_t> buffer(65536, L'\0');
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.hwndOwner = owner;
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = static_cast<DWORD>(buffer.size());
        ofn.lpstrTitle = L"KeluDesk - Send files";
        ofn.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                    OFN_NOCHANGEDIR;
        if (!GetOpenFileNameW(&ofn)) return;
        // The session may have ended while the dialog was open.
        if (const auto still = weak.lock()) still->send_paths(chosen_paths(buffer.data()));
    }).detach();
    show_file_windows(false);
}

}  // namespace kelu::client
