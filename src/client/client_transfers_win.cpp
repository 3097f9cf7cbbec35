// ClientApp's file transfer: what the person sends (the file dialog, files dropped onto the
// viewer) and the windows that show transfers and the remote device's files.
#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

#include <iostream>
#include <thread>

#include "client/client_app_win.h"
#include "client/client_output.h"
#include "files/path_text.h"
#include "files/remote_browser_win.h"
#include "files/transfers_window_win.h"
#include "platform/wide_text_win.h"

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

// The session's file link; nothing, and the person is told why, when it has none (an older or
// unencrypted host, or no session).
std::shared_ptr<files::FileLink> file_link(const ClientSession* session) {
    auto link = session ? session->files() : nullptr;
    if (!link) std::cout << "File transfer is not available in this session.\n" << std::flush;
    return link;
}

}  // namespace

void ClientApp::send_files(std::vector<std::filesystem::path> paths) {
    const auto link = file_link(session_.get());
    if (!link) return;
    for (const auto& p : paths) print_progress("[client] sending " + files::utf8_of(p) + "\n");
    link->send_paths(std::move(paths));
    show_file_windows(false);
}

void ClientApp::choose_files_to_send() {
    const auto link = file_link(session_.get());
    if (!link) return;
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

void ClientApp::show_file_windows(bool browse) {
    const auto link = file_link(session_.get());
    if (!link) return;
    HWND owner = static_cast<HWND>(window_.viewer().window_handle());
    std::weak_ptr<files::FileLink> weak = link;
    if (!transfers_window_ || !transfers_window_->hwnd()) {
        files::TransfersWindow::Callbacks calls;
        calls.cancel = [weak](std::uint32_t id) {
            if (auto l = weak.lock()) l->cancel(id);
        };
        calls.cancel_all = [weak] {
            if (auto l = weak.lock()) l->cancel_all();
        };
        calls.open_folder = [](const std::string& folder) {
            ShellExecuteW(nullptr, L"open", platform::to_wide(folder).c_str(), nullptr, nullptr,
                          SW_SHOWNORMAL);
        };
        transfers_window_ =
            std::make_unique<files::TransfersWindow>(owner, link->board(), std::move(calls));
    }
    if (!browse) {
        transfers_window_->show();
        return;
    }
    if (!browser_ || !browser_->hwnd()) {
        files::RemoteBrowser::Callbacks calls;
        calls.list = [weak](std::string path) -> std::uint32_t {
            auto l = weak.lock();
            return l ? l->list(std::move(path)) : 0;
        };
        calls.fetch = [this, weak](std::vector<std::string> paths) {
            if (auto l = weak.lock()) {
                l->fetch(std::move(paths));
                if (transfers_window_) transfers_window_->show();
            }
        };
        browser_ = std::make_unique<files::RemoteBrowser>(owner, std::move(calls));
        session_->set_listing_handler(
            [browser = browser_.get()](files::Listing listing) { browser->deliver(std::move(listing)); });
    }
    browser_->show();
}

void ClientApp::close_file_windows() {
    // No answer reaches the browser once the handler is gone.
    if (session_) session_->set_listing_handler(nullptr);
    browser_.reset();
    transfers_window_.reset();
}

}  // namespace kelu::client
