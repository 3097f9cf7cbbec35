// The session's file stream on the shared device: files the client sends land in the received
// files folder, and the client may browse and fetch this device's files, each request checked
// against the permission profile as it is now.
#include <windows.h>
#include <shlobj.h>
#include <knownfolders.h>
#include <shellapi.h>

#include <iostream>

#include "config/access_policy.h"
#include "config/app_config.h"
#include "files/file_link.h"
#include "settings/settings_store_win.h"
#include "files/path_text.h"
#include "files/received_folder.h"
#include "files/transfers_window_win.h"
#include "host/host_output.h"
#include "host/host_session_win.h"
#include "platform/wide_text_win.h"

namespace kelu::host {

namespace {

// The browser's top level: the drives, then the user's Desktop, Documents and Downloads.
std::vector<files::ListingEntry> top_level() {
    std::vector<files::ListingEntry> out;
    wchar_t drives[512] = {};
    const DWORD n = GetLogicalDriveStringsW(511, drives);
    for (const wchar_t* d = drives; n > 0 && n < 512 && *d; d += wcslen(d) + 1) {
        const UINT type = GetDriveTypeW(d);
        if (type == DRIVE_NO_ROOT_DIR || type == DRIVE_UNKNOWN) continue;
        files::ListingEntry e;
        e.kind = files::ListingKind::Drive;
        e.path = platform::to_utf8(d);
        e.name = e.path.substr(0, 2);
        out.push_back(std::move(e));
    }
    const struct {
        const KNOWNFOLDERID& id;
        const char* name;
    } places[] = {{FOLDERID_Desktop, "Desktop"},
                  {FOLDERID_Documents, "Documents"},
                  {FOLDERID_Downloads, "Downloads"}};
    for (const auto& place : places) {
        PWSTR path = nullptr;
        if (SUCCEEDED(SHGetKnownFolderPath(place.id, 0, nullptr, &path)) && path) {
            files::ListingEntry e;
            e.kind = files::ListingKind::Place;
            e.name = place.name;
            e.path = platform::to_utf8(path);
            out.push_back(std::move(e));
        }
        CoTaskMemFree(path);
    }
    return out;
}

// Read from the registry at each request, so that a profile changed during the session holds
// for its next request.
bool transfer_allowed_now() {
    config::AppConfig settings;
    if (!config::load_settings(settings)) settings = config::app_config().snapshot();
    return config::session_rights(settings).transfer_files;
}

}  // namespace

void HostSession::start_files() {
    const std::shared_ptr<secure::SecureChannel> channel = channel_.get();
    if (!channel) return;  // an older client's clear session: no file transfer
    files::FileLinkPlace place;
    place.role = protocol::StreamRole::Host;
    if (lan()) {
        place.lan_peer = links_.udp.peer();
        place.lan_port = links_.udp.bound_port();
    } else {
        place.relay = net::Endpoint{links_.relay.host, links_.relay.file_port};
        place.relay_signaling_port = links_.relay.signaling_port;
        place.session_id = links_.own_id();
    }
    files::EngineLinks engine;
    engine.shared_device = true;
    engine.allowed = transfer_allowed_now;
    engine.received_folder = files::received_files_folder;
    engine.top_level = top_level;
    // The person at this device sees each file that came or went, on the console.
    engine.note = [](const std::string& line) {
        std::cout << line << "\n" << std::flush;
        log_host(log::LogLevel::Info, line);
    };
    files_ = std::make_unique<files::FileLink>(place, channel, ticket_, std::move(engine));
    files_peer_ = place.lan_peer;
    std::string error;
    if (lan() && !files_->listen(error)) {
        log_host(log::LogLevel::Warn, "file transfer is not available: " + error);
        files_.reset();
        return;
    }
    files_->start();
}

void HostSession::resume_files() {
    if (!files_) {
        start_files();
        return;
    }
    // On a LAN a client that came back from another address (it proved its key again) takes
    // its file stream along: accepted from there now, and its transfers go on.
    if (lan() && !(links_.udp.peer() == files_peer_)) {
        files_peer_ = links_.udp.peer();
        files_->move_lan_peer(files_peer_);
    }
    files_->rekey(channel_.get(), ticket_);
}

void HostSession::end_files() {
    files_window_.reset();
    files_.reset();
}

void HostSession::poll_files() {
    if (!files_) return;
    const std::size_t transfers = files_->board().snapshot().size();
    if (transfers <= files_shown_ || !files_->board().any_active()) return;
    files_shown_ = transfers;
    if (!files_window_ || !files_window_->hwnd()) {
        files::FileLink* link = files_.get();
        files::TransfersWindow::Callbacks calls;
        calls.cancel = [link](std::uint32_t id) { link->cancel(id); };
        calls.cancel_all = [link] { link->cancel_all(); };
        calls.open_folder = [](const std::string& folder) {
            ShellExecuteW(nullptr, L"open", platform::to_wide(folder).c_str(), nullptr, nullptr,
                          SW_SHOWNORMAL);
        };
        files_window_ = std::make_unique<files::TransfersWindow>(nullptr, link->board(), calls);
    }
    files_window_->show();
}

}  // namespace kelu::host
