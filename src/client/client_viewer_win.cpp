// ClientApp's binding of the viewer window: its mouse, keys, paste and focus go to the session
// of the moment (and nowhere between sessions); its action menu's Ctrl+Alt+Del, lock and
// screenshot.
#include <windows.h>

#include <thread>

#include "client/client_app_win.h"
#include "client/client_output.h"
#include "config/app_config.h"
#include "platform/wide_text_win.h"

namespace kelu::client {

void ClientApp::bind_viewer() {
    update_title();
    render::ViewerWindow& viewer = window_.viewer();
    viewer.set_mouse_callback([this](int x, int y, int button, bool down, int wheel) {
        if (session_) session_->on_mouse(x, y, button, down, wheel);
    });
    viewer.set_key_callback(
        [this](unsigned short code, unsigned short scan, bool down, bool extended, bool unicode) {
            if (session_) session_->input().key(code, scan, down, extended, unicode);
        });
    viewer.set_release_keys_callback([this] {
        if (session_) session_->input().release_all_keys();
    });
    viewer.set_paste_callback([this] {
        if (session_) session_->paste_clipboard_to_remote();
    });
    viewer.set_action_callback([this](render::ViewerAction action) { on_viewer_action(action); });
    viewer.set_drop_callback([this](std::vector<std::wstring> dropped) {
        std::vector<std::filesystem::path> paths(dropped.begin(), dropped.end());
        send_files(std::move(paths));
    });
}

void ClientApp::on_viewer_action(render::ViewerAction action) {
    switch (action) {
        case render::ViewerAction::CtrlAltDel:
            if (session_) session_->input().send(protocol::build_secure_attention());
            print_progress("[client] sent Ctrl+Alt+Del to remote\n");
            break;
        case render::ViewerAction::LockRemote:
            if (session_) session_->input().send(protocol::build_lock());
            print_progress("[client] sent lock workstation to remote\n");
            break;
        case render::ViewerAction::TakeScreenshot: {
            const std::string folder = config::app_config().read(
                [](const config::AppConfig& c) { return c.ScreenshotPath; });
            std::string path;
            if (!window_.viewer().save_screenshot(folder, &path)) {
                print_progress("[client] screenshot failed\n");
                break;
            }
            print_progress("[client] screenshot saved: " + path + "\n");
            // The note waits for the user on a thread of its own, so the session (pings,
            // video, input) carries on meanwhile. It owns copies of its texts only.
            std::thread([text = platform::to_wide(path)] {
                MessageBoxW(nullptr, text.c_str(), L"KeluDesk - Screenshot saved",
                            MB_OK | MB_ICONINFORMATION);
            }).detach();
            break;
        }
        case render::ViewerAction::SendFiles:
            choose_files_to_send();
            break;
        case render::ViewerAction::GetFiles:
        case render::ViewerAction::ShowTransfers:
            show_file_windows(action == render::ViewerAction::GetFiles);
            break;
        default:
            break;
    }
}

}  // namespace kelu::client
