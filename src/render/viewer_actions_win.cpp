// The viewer's menus, actions, switches and local shortcuts.
#include "render/viewer_impl_win.h"

#include "platform/wide_text_win.h"

namespace kelu::render {
namespace {

using config::ViewMode;

// The high bit says the key is down, as of the message being handled rather than at this very
// instant.
bool held(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// Does nothing for a menu that has not been built, so the ticks may be refreshed at any time.
void check(HMENU menu, UINT id, bool on) {
    if (menu != nullptr) CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
}

}  // namespace

// Builds the popup and hangs it on the window's menu bar, so hwnd must be set before. The handle
// stays in actions_menu, through which show_actions_menu opens the same popup at a point and
// refresh_action_checks ticks its items. Once attached, the bar and its popup are destroyed with
// the window.
void ViewerWindow::Impl::build_actions_menu() {
    actions_menu = CreatePopupMenu();
    // The text after the tab is only a hint shown at the right of the item. The keys themselves
    // are recognised in handle_shortcut, so the two must be changed together.
    AppendMenuW(actions_menu, MF_STRING, kCmdCtrlAltDel, L"Send Ctrl+Alt+Del\tCtrl+Alt+End");
    AppendMenuW(actions_menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(actions_menu, MF_STRING, kCmdScreenshot, L"Take screenshot\tCtrl+Shift+P");
    AppendMenuW(actions_menu, MF_STRING, kCmdLockRemote, L"Lock remote device\tCtrl+Shift+L");
    AppendMenuW(actions_menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(actions_menu, MF_STRING, kCmdSendFiles, L"Send files\u2026");
    AppendMenuW(actions_menu, MF_STRING, kCmdGetFiles, L"Get files\u2026");
    AppendMenuW(actions_menu, MF_STRING, kCmdTransfers, L"Transfers");
    AppendMenuW(actions_menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(actions_menu, MF_STRING, kCmdKeyboardCapture, L"Keyboard capture\tCtrl+Shift+K");
    AppendMenuW(actions_menu, MF_STRING, kCmdVirtualKeyboard, L"Virtual keyboard\tCtrl+Shift+B");
    AppendMenuW(actions_menu, MF_STRING, kCmdFastKeyRepeat, L"Fast key repeat\tCtrl+Shift+R");
    HMENU bar = CreateMenu();
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(actions_menu), L"Kelu Actions");
    SetMenu(hwnd.load(), bar);
}

// This popup is not attached to the window's menu bar: show_display_menu opens it, and it is not
// destroyed along with the window.
void ViewerWindow::Impl::build_display_menu() {
    display_menu = CreatePopupMenu();
    AppendMenuW(display_menu, MF_STRING, kCmdFullscreen, L"Fullscreen mode");
    AppendMenuW(display_menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(display_menu, MF_STRING, kCmdOriginal, L"Original");
    AppendMenuW(display_menu, MF_STRING, kCmdShrink, L"Shrink");
    AppendMenuW(display_menu, MF_STRING, kCmdStretch, L"Stretch");
    AppendMenuW(display_menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(display_menu, MF_STRING, kCmdLinkFigure, L"Show link figures");
}

void ViewerWindow::Impl::refresh_display_checks() {
    // The mode is read from the shared configuration each time, so the ticks follow changes made
    // elsewhere. A mode that is none of the three leaves all of them unticked.
    const ViewMode mode =
        config::app_config().read([](const config::AppConfig& c) { return c.ViewMode; });
    check(display_menu, kCmdOriginal, mode == ViewMode::Original);
    check(display_menu, kCmdShrink, mode == ViewMode::Shrink);
    check(display_menu, kCmdStretch, mode == ViewMode::Stretch);
    check(display_menu, kCmdLinkFigure, link_figure_shown);
}

void ViewerWindow::Impl::invalidate_toolbar() const {
    HWND w = hwnd.load();
    if (w == nullptr) return;
    RECT bar{0, 0, client_width, kToolbarHeight};
    // Marks only the toolbar strip, leaving the picture alone; FALSE asks for no erasing of the
    // background before the repaint.
    InvalidateRect(w, &bar, FALSE);
}

void ViewerWindow::set_link_figure(const std::string& text) {
    Impl& s = *impl_;
    std::wstring wide = platform::to_wide(text);
    // Repeating the same text costs no repaint. New text is stored even while the figure is
    // hidden, so it is current as soon as it is shown.
    if (wide == s.link_figure) return;
    s.link_figure = std::move(wide);
    if (s.link_figure_shown) s.invalidate_toolbar();
}

bool ViewerWindow::link_figure_shown() const { return impl_->link_figure_shown; }

void ViewerWindow::show_link_figure(bool on) {
    Impl& s = *impl_;
    if (s.link_figure_shown == on) return;
    s.link_figure_shown = on;
    s.invalidate_toolbar();
}

void ViewerWindow::refresh_action_checks() {
    Impl& s = *impl_;
    HWND k = s.keyboard_hwnd;
    check(s.actions_menu, kCmdKeyboardCapture, s.keyboard_capture);
    // A stored handle can outlive its window, so a non-null value alone does not prove that the
    // keyboard is open.
    check(s.actions_menu, kCmdVirtualKeyboard, k != nullptr && IsWindow(k));
    check(s.actions_menu, kCmdFastKeyRepeat, s.fast_key_repeat);
}

void ViewerWindow::set_drop_callback(DropCallback callback) {
    impl_->drop_cb = std::move(callback);
    // The window takes dropped files only while a callback is set. Without a window the callback
    // is just stored, and accepting drops is not switched on here.
    if (HWND w = impl_->hwnd.load()) DragAcceptFiles(w, impl_->drop_cb ? TRUE : FALSE);
}

void ViewerWindow::Impl::on_drop_files(HDROP drop) {
    std::vector<std::wstring> paths;
    // The index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        // The reported length leaves out the terminating null, which the call still writes, hence
        // one character more that is cut off afterwards. A path that was not copied in full is
        // left out.
        std::wstring path(length + 1, L'\0');
        if (DragQueryFileW(drop, i, path.data(), length + 1) == length) {
            path.resize(length);
            paths.push_back(std::move(path));
        }
    }
    // Frees the drop's memory, so it must follow the last query. The callback gets its own copies
    // of the paths and can keep them.
    DragFinish(drop);
    if (drop_cb && !paths.empty()) drop_cb(std::move(paths));
}

void ViewerWindow::fire_action(ViewerAction action) {
    if (impl_->action_cb) impl_->action_cb(action);
}

void ViewerWindow::show_actions_menu(int x, int y) {
    Impl& s = *impl_;
    HWND w = s.hwnd.load();
    if (w == nullptr || s.actions_menu == nullptr) return;
    // The ticks are brought up to date just before opening, since the states behind them can
    // change while the menu is closed.
    refresh_action_checks();
    // The menu takes the keyboard while it is open, so releases would never reach the host:
    // let go of everything first.
    s.on_focus_lost();
    POINT p{x, y};
    // Callers pass client coordinates, but TrackPopupMenu wants screen coordinates. It returns
    // when the menu closes, and the choice reaches the window as a WM_COMMAND message.
    ClientToScreen(w, &p);
    TrackPopupMenu(s.actions_menu, TPM_RIGHTBUTTON, p.x, p.y, 0, w, nullptr);
}

void ViewerWindow::Impl::show_display_menu(int x, int y) {
    HWND w = hwnd.load();
    if (w == nullptr || display_menu == nullptr) return;
    refresh_display_checks();
    // Releases held keys before the menu takes the keyboard, as show_actions_menu does.
    on_focus_lost();
    POINT p{x, y};
    ClientToScreen(w, &p);
    TrackPopupMenu(display_menu, TPM_RIGHTBUTTON, p.x, p.y, 0, w, nullptr);
}

void ViewerWindow::toggle_keyboard_capture() {
    Impl& s = *impl_;
    s.keyboard_capture = !s.keyboard_capture;
    // Capture is of use only while the window has the keyboard focus, so switching it on takes the
    // focus; switching it off leaves the focus where it is.
    if (s.keyboard_capture && s.hwnd.load() != nullptr) SetFocus(s.hwnd.load());
    // A local copy lets the lambda capture the plain value instead of the window.
    const bool on = s.keyboard_capture;
    store_setting([on](config::AppConfig& c) { c.KeyboardCapture = on; });
    refresh_action_checks();
}

void ViewerWindow::toggle_fast_key_repeat() {
    Impl& s = *impl_;
    s.fast_key_repeat = !s.fast_key_repeat;
    // Switching off also ends a repeat that is already running, which would otherwise go on under
    // the old setting.
    if (!s.fast_key_repeat) s.stop_repeat();
    const bool on = s.fast_key_repeat;
    store_setting([on](config::AppConfig& c) { c.FastKeyRepeat = on; });
    refresh_action_checks();
}

// Handles the choices of both menus. Some are passed to the action callback through fire_action,
// the others change the viewer itself; unknown ids are ignored.
void ViewerWindow::Impl::on_command(UINT id) {
    switch (id) {
        case kCmdCtrlAltDel:
            owner.fire_action(ViewerAction::CtrlAltDel);
            break;
        case kCmdScreenshot:
            owner.fire_action(ViewerAction::TakeScreenshot);
            break;
        case kCmdLockRemote:
            owner.fire_action(ViewerAction::LockRemote);
            break;
        case kCmdSendFiles:
            owner.fire_action(ViewerAction::SendFiles);
            break;
        case kCmdGetFiles:
            owner.fire_action(ViewerAction::GetFiles);
            break;
        case kCmdTransfers:
            owner.fire_action(ViewerAction::ShowTransfers);
            break;
        case kCmdKeyboardCapture:
            owner.toggle_keyboard_capture();
            break;
        case kCmdVirtualKeyboard:
            owner.toggle_virtual_keyboard();
            // The other two toggles refresh the ticks themselves; here it is done explicitly.
            owner.refresh_action_checks();
            break;
        case kCmdFastKeyRepeat:
            owner.toggle_fast_key_repeat();
            break;
        case kCmdFullscreen:
            if (fullscreen_window.active()) {
                owner.leave_fullscreen();
            } else {
                owner.enter_fullscreen(config::FullscreenMode::BorderlessTopmost);
            }
            // Entering and leaving both change the room for the picture, so the layout is computed
            // anew before the repaint.
            owner.relayout();
            invalidate();
            break;
        case kCmdOriginal:
            owner.set_view_mode(ViewMode::Original);
            break;
        case kCmdShrink:
            owner.set_view_mode(ViewMode::Shrink);
            break;
        case kCmdStretch:
            owner.set_view_mode(ViewMode::Stretch);
            break;
        case kCmdLinkFigure:
            owner.show_link_figure(!link_figure_shown);
            break;
        default:
            break;
    }
}

// Local shortcuts on a key-down message; true when the key was one (it is then not forwarded,
// and neither is its release).
bool ViewerWindow::Impl::handle_shortcut(WPARAM wp) {
    const bool ctrl = held(VK_CONTROL);
    const bool shift = held(VK_SHIFT);
    const bool alt = held(VK_MENU);
    const auto code = static_cast<unsigned>(wp);
    bool taken = false;

    // These three are tested before keyboard_capture is looked at. Ctrl+Shift+K must work during
    // capture, or the keyboard could not switch capture off again.
    if (ctrl && shift) {
        switch (code) {
            case 'K':
                owner.toggle_keyboard_capture();
                taken = true;
                break;
            case 'B':
                owner.toggle_virtual_keyboard();
                taken = true;
                break;
            case 'R':
                owner.toggle_fast_key_repeat();
                taken = true;
                break;
            default:
                break;
        }
    }
    // Also works during capture. Without a paste callback the key is not taken here, and Ctrl+V
    // can go to the host like any other key.
    if (!taken && ctrl && !shift && code == 'V' && paste_cb) {
        paste_cb();
        taken = true;
    }
    // During capture the shortcuts below are left alone, so that the host receives these
    // combinations.
    if (!taken && !keyboard_capture) {
        // Ctrl+Alt+End stands in for Ctrl+Alt+Del, which Windows keeps for itself and does not
        // deliver to programs as ordinary keys.
        if (ctrl && alt && code == VK_END) {
            owner.fire_action(ViewerAction::CtrlAltDel);
            taken = true;
        } else if (ctrl && shift && code == 'L') {
            owner.fire_action(ViewerAction::LockRemote);
            taken = true;
        } else if (ctrl && shift && code == 'P') {
            owner.fire_action(ViewerAction::TakeScreenshot);
            taken = true;
        } else if (ctrl && shift && code == 'A') {
            POINT p{};
            GetCursorPos(&p);
            // A key press has no click position, so the menu opens at the pointer. The point is
            // made client-relative because show_actions_menu converts it back to screen
            // coordinates.
            ScreenToClient(hwnd.load(), &p);
            owner.show_actions_menu(p.x, p.y);
            taken = true;
        } else if (code == VK_F11) {
            const ViewMode mode =
                config::app_config().read([](const config::AppConfig& c) { return c.ViewMode; });
            owner.set_view_mode(next_view_mode(mode));
            taken = true;
        } else if (ctrl && code == '0') {
            owner.set_zoom(1.0);
            taken = true;
        } else if (ctrl && code >= '1' && code <= '3') {
            owner.set_view_mode(code == '1'   ? ViewMode::Shrink
                                : code == '2' ? ViewMode::Original
                                              : ViewMode::Stretch);
            taken = true;
        } else if (ctrl && (code == VK_OEM_PLUS || code == VK_ADD)) {
            // Steps multiply instead of add: two steps from 1.0 give 1.1 and then 1.21, and
            // zooming out divides by the same factor to return.
            owner.set_zoom(owner.zoom() * kZoomStep);
            taken = true;
        } else if (ctrl && (code == VK_OEM_MINUS || code == VK_SUBTRACT)) {
            owner.set_zoom(owner.zoom() / kZoomStep);
            taken = true;
        }
    }
    // Remembers the key so that its release can be held back too; the host would otherwise get a
    // release for a press it never saw. The bound keeps unexpected codes from being used as an
    // index.
    if (taken && code < 256) shortcut_keys[code] = true;
    return taken;
}

}  // namespace kelu::render
