/*
 * Gives plain windows dialog-style Tab, Escape and Enter through a message hook on their thread.
 * Each DialogKeys object adds itself to a per-thread list; the first one installs the hook and the
 * last one to go removes it. The hook offers a key press to the listed objects in turn, and the
 * first that takes it blanks the message for the thread's loop. Separately, the window procedure
 * passes activation messages in, so that the focus can be remembered and restored.
 */
#include "files/dialog_keys_win.h"

#include <algorithm>
#include <vector>

namespace kelu::files {
namespace {

// Per thread: the windows that want dialog keys, and the one hook that serves them.
thread_local std::vector<DialogKeys*> tl_windows;
thread_local HHOOK tl_hook = nullptr;

// Check boxes and radio buttons are of class Button too, but their type bits differ, so Enter on
// them goes to the window's own action.
bool is_push_button(HWND control) {
    wchar_t cls[16] = {};
    GetClassNameW(control, cls, 16);
    if (lstrcmpiW(cls, L"Button") != 0) return false;
    const LONG type = GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

bool is_edit(HWND control) {
    wchar_t cls[16] = {};
    GetClassNameW(control, cls, 16);
    return lstrcmpiW(cls, L"Edit") == 0;
}

bool key_down(int key) { return (GetKeyState(key) & 0x8000) != 0; }

bool is_tab_stop_container(HWND control) {
    return control && (GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) &&
           (GetWindowLongW(control, GWL_STYLE) & WS_TABSTOP);
}

// The dialog order, with one addition: a container that is a tab stop itself (a list with
// buttons in it) is visited before its children, forwards and backwards.
HWND next_tab_stop(HWND window, HWND focus, bool backwards) {
    // Forwards from the container, its first inner tab stop comes next. The IsChild test rejects
    // an answer from outside it, and a container without tab stops falls through to the ordinary
    // order.
    if (!backwards && is_tab_stop_container(focus)) {
        HWND first = GetNextDlgTabItem(focus, nullptr, FALSE);
        if (first && IsChild(focus, first)) return first;
    }
    if (backwards && focus) {
        HWND parent = GetParent(focus);
        // Only the container's first inner tab stop leads back to the container; from a later one
        // the ordinary order applies.
        if (parent != window && is_tab_stop_container(parent) &&
            GetNextDlgTabItem(parent, nullptr, FALSE) == focus) {
            return parent;
        }
    }
    return GetNextDlgTabItem(window, focus, backwards);
}

}  // namespace

DialogKeys::DialogKeys(HWND window, Actions actions)
    : window_(window), actions_(std::move(actions)) {
    if (!tl_hook) tl_hook = SetWindowsHookExW(WH_GETMESSAGE, hook, nullptr, GetCurrentThreadId());
    tl_windows.push_back(this);
}

DialogKeys::~DialogKeys() {
    tl_windows.erase(std::remove(tl_windows.begin(), tl_windows.end(), this), tl_windows.end());
    if (tl_windows.empty() && tl_hook) {
        UnhookWindowsHookEx(tl_hook);
        tl_hook = nullptr;
    }
}

void DialogKeys::on_activate(WPARAM wparam) {
    if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // A focus outside this window is not recorded, so the control remembered earlier stays the
        // one to return to.
        if (focus && IsChild(window_, focus)) last_focus_ = focus;
        return;
    }
    // The remembered control may have been destroyed or hidden meanwhile; then the window's first
    // tab stop gets the focus.
    HWND target = last_focus_ && IsWindow(last_focus_) && IsWindowVisible(last_focus_)
                      ? last_focus_
                      : GetNextDlgTabItem(window_, nullptr, FALSE);
    if (target) SetFocus(target);
}

bool DialogKeys::frame_message(DialogKeys* keys, UINT message, WPARAM wparam, LPARAM lparam,
                               SIZE min_size) {
    if (message == WM_ACTIVATE) {
        // `keys` may be null, for instance while the window is still being set up; the message
        // counts as answered all the same.
        if (keys) keys->on_activate(wparam);
        return true;
    }
    if (message == WM_GETMINMAXINFO) {
        reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = POINT{min_size.cx, min_size.cy};
        return true;
    }
    return false;
}

LRESULT CALLBACK DialogKeys::hook(int code, WPARAM wparam, LPARAM lparam) {
    // Messages merely peeked at with PM_NOREMOVE are skipped, or one key press could act twice.
    if (code == HC_ACTION && wparam == PM_REMOVE) {
        auto* message = reinterpret_cast<MSG*>(lparam);
        if (message->message == WM_KEYDOWN) {
            // A copy: a handler may close a window and so change the list.
            const std::vector<DialogKeys*> windows = tl_windows;
            for (DialogKeys* keys : windows) {
                if (keys->take(*message)) {
                    message->message = WM_NULL;  // the loop then dispatches nothing
                    break;
                }
            }
        }
    }
    return CallNextHookEx(nullptr, code, wparam, lparam);
}

bool DialogKeys::take(const MSG& message) {
    if (message.hwnd != window_ && !IsChild(window_, message.hwnd)) return false;
    if (key_down(VK_CONTROL) || key_down(VK_MENU)) return false;
    // A key goes to the control that has the focus: the message's own window says which.
    HWND focus = message.hwnd;
    switch (message.wParam) {
        case VK_TAB: {
            HWND next = next_tab_stop(window_, focus, key_down(VK_SHIFT));
            if (next) {
                SetFocus(next);
                if (is_edit(next)) SendMessageW(next, EM_SETSEL, 0, -1);
            }
            return true;
        }
        case VK_ESCAPE:
            if (actions_.escape) actions_.escape();
            return true;
        case VK_RETURN:
            if (focus && is_push_button(focus)) {
                SendMessageW(focus, BM_CLICK, 0, 0);
                return true;
            }
            // When the action does not use the key, false leaves the message as it is and the
            // focused control receives it.
            return actions_.enter && actions_.enter(focus);
        default:
            return false;
    }
}

}  // namespace kelu::files
