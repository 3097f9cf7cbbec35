// The viewer's keyboard and mouse input: what reaches the key and mouse callbacks.
#include <windowsx.h>

#include <chrono>

#include "render/viewer_impl_win.h"

namespace kelu::render {
namespace {

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The high bit means down, as of the message being handled rather than the physical key right now.
bool held(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// Modifiers and lock keys repeat the local way: holding Shift must not flood the host.
bool never_fast_repeats(unsigned code) {
    switch (code) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_CAPITAL:
        case VK_LWIN:
        case VK_RWIN:
        case VK_NUMLOCK:
        case VK_SCROLL:
            return true;
        default:
            // The left and right variants of Shift, Control and Alt have consecutive codes, so one
            // range covers all six.
            return code >= VK_LSHIFT && code <= VK_RMENU;
    }
}

// Control characters are not text: Ctrl+C yields 3 and Enter 13, so those presses go out as keys
// instead.
bool is_text_unit(wchar_t ch) { return ch > 31 && ch != 127; }

}  // namespace

// Splits input into two streams, told apart by the last callback argument: text goes out as
// characters from the character messages (true), everything else as key codes with scan codes
// (false). A key press that will produce text is held back here, so the host does not get it
// twice. Returns false only when no key callback is set.
bool ViewerWindow::Impl::handle_key_message(UINT msg, WPARAM wp, LPARAM lp) {
    if (!key_cb) return false;
    switch (msg) {
        case WM_CHAR:
        case WM_SYSCHAR: {
            const auto ch = static_cast<std::uint16_t>(wp);
            if (is_text_unit(static_cast<wchar_t>(ch))) {
                // A character has no release message of its own, so press and release are sent as
                // a pair.
                key_cb(ch, 0, true, false, true);
                key_cb(ch, 0, false, false, true);
            }
            return true;
        }
        case WM_UNICHAR: {
            // UNICODE_NOCHAR only asks whether the message is supported; it carries no character
            // to send.
            if (wp == UNICODE_NOCHAR) return true;
            const auto ch = static_cast<std::uint16_t>(wp & 0xFFFF);
            key_cb(ch, 0, true, false, true);
            key_cb(ch, 0, false, false, true);
            return true;
        }
        case WM_DEADCHAR:
        case WM_SYSDEADCHAR:
            return true;
        default:
            break;
    }
    const bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
    // Bit 30 is the key's previous state: set on a press, it marks the system's auto-repeat.
    const bool was_down = (lp & (1 << 30)) != 0;
    const auto scan = static_cast<std::uint16_t>((lp >> 16) & 0xFF);
    const bool extended = (lp & (1 << 24)) != 0;
    const auto code = static_cast<std::uint16_t>(wp);

    // Asks the layout what this press would type. With a Windows key held the test is skipped, so
    // such combinations go out as keys.
    if (code < 256 && down && !held(VK_LWIN) && !held(VK_RWIN)) {
        BYTE state[256];
        if (GetKeyboardState(state)) {
            // Marks the key itself as down, so the translation sees it pressed together with the
            // current modifiers.
            state[code] |= 0x80;
            wchar_t out[8];
            HKL layout = GetKeyboardLayout(0);
            // Flag 4: leave the layout's dead-key state as it is.
            const int n = ToUnicodeEx(code, scan, state, out, 8, 4, layout);
            if (n < 0) {
                // Clear the dead key again; its character comes as a character message.
                ToUnicodeEx(code, scan, state, out, 8, 4, layout);
                char_keys[code] = true;
                stop_repeat_for(code);
                return true;
            }
            // One printable unit is enough to leave the press to the character messages. A plain A
            // gives "a" and stops here; Ctrl+A gives 1, falls through and is sent as a key.
            for (int i = 0; i < n; ++i) {
                if (is_text_unit(out[i])) {
                    char_keys[code] = true;
                    stop_repeat_for(code);
                    return true;
                }
            }
        }
    }
    // The host never saw this key go down, so its release is dropped too, and the mark is cleared
    // for the next press.
    if (code < 256 && !down && char_keys[code]) {
        char_keys[code] = false;
        return true;
    }
    if (down) {
        if (fast_key_repeat && !never_fast_repeats(code)) {
            if (was_down) return true;  // the local auto-repeat; ours takes its place
            // The newest key takes over the repeat. A running timer is kept; only the key and its
            // start time change, so the delay begins afresh.
            repeat_active = true;
            repeat_code = code;
            repeat_scan = scan;
            repeat_extended = extended;
            repeat_started = now_ns();
            if (repeat_timer == 0) {
                repeat_timer = SetTimer(hwnd.load(), kRepeatTimerId, kRepeatPeriodMs, nullptr);
            }
        }
        key_cb(code, scan, true, extended, false);
    } else {
        key_cb(code, scan, false, extended, false);
        stop_repeat_for(code);
    }
    return true;
}

void ViewerWindow::Impl::on_repeat_timer() {
    if (!repeat_active || !key_cb) return;
    // The timer ticks about every 28 ms from the start, but nothing is sent until 280 ms have
    // passed: roughly the first nine ticks are silent, then each one sends another press without a
    // release.
    if (now_ns() - repeat_started >= kRepeatDelayNs) {
        key_cb(repeat_code, repeat_scan, true, repeat_extended, false);
    }
}

void ViewerWindow::Impl::stop_repeat() {
    repeat_active = false;
    repeat_code = 0;
    repeat_scan = 0;
    repeat_extended = false;
    if (repeat_timer != 0) {
        HWND w = hwnd.load();
        if (w != nullptr) KillTimer(w, kRepeatTimerId);
        repeat_timer = 0;
    }
}

void ViewerWindow::Impl::stop_repeat_for(std::uint16_t code) {
    // Releasing another key leaves the repeat alone: with A held and then B, letting go of A does
    // not stop B.
    if (fast_key_repeat && repeat_active && repeat_code == code) stop_repeat();
}

// Releases that follow go to another window, so the per-key marks are dropped lest they swallow a
// later release, and the callback is told to let go of the keys.
void ViewerWindow::Impl::on_focus_lost() {
    stop_repeat();
    char_keys.fill(false);
    shortcut_keys.fill(false);
    if (release_keys_cb) release_keys_cb();
}

void ViewerWindow::on_focus_lost() { impl_->on_focus_lost(); }

// Goes straight to the callback, past the text test and the fast repeat; the scan code is looked
// up in the current keyboard layout.
void ViewerWindow::send_virtual_key(unsigned short code, bool down, bool extended) {
    if (!impl_->key_cb) return;
    const auto scan =
        static_cast<std::uint16_t>(MapVirtualKeyExW(code, MAPVK_VK_TO_VSC, GetKeyboardLayout(0)));
    impl_->key_cb(code, scan, down, extended, false);
}

void ViewerWindow::press_virtual_key(unsigned short code, bool extended) {
    send_virtual_key(code, true, extended);
    send_virtual_key(code, false, extended);
}

// Forwards mouse input that concerns the picture. In the callback, button 0 is left, 1 is right
// and -1 none; the last argument is the wheel delta. The position must be in client coordinates,
// like dest_rect.
void ViewerWindow::Impl::handle_mouse_message(UINT msg, WPARAM wp, int x, int y) {
    HWND w = hwnd.load();
    // Opens the menu only if the press stayed local; a forwarded press still needs its release,
    // even when Shift went down in between. This works without a mouse callback.
    if (msg == WM_RBUTTONUP && held(VK_SHIFT) && !right_forwarded) {
        owner.show_actions_menu(x, y);
        return;
    }
    if (!mouse_cb) return;
    bool inside = false;
    {
        // Held just for this read, so the callbacks and zoom calls below run without the lock.
        std::lock_guard<std::mutex> lock(picture_lock);
        inside = dest_rect.contains(x, y);
    }
    const bool captured = GetCapture() == w;
    switch (msg) {
        case WM_MOUSEMOVE:
            if (inside) mouse_cb(x, y, -1, false, 0);
            break;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (inside) {
                SetFocus(w);
                SetCapture(w);
                mouse_cb(x, y, 0, true, 0);
            }
            break;
        case WM_LBUTTONUP:
            // The press took the capture, so a drag that ends outside the picture still delivers
            // its release and the button does not stay down on the host.
            if (inside || captured) {
                if (captured) ReleaseCapture();
                mouse_cb(x, y, 0, false, 0);
            }
            break;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            // Shift+right-click is the viewer's own: the press does not reach the host either.
            if (inside && !held(VK_SHIFT)) {
                SetFocus(w);
                SetCapture(w);
                right_forwarded = true;
                mouse_cb(x, y, 1, true, 0);
            }
            break;
        case WM_RBUTTONUP:
            if (inside || captured) {
                if (captured) ReleaseCapture();
                right_forwarded = false;
                mouse_cb(x, y, 1, false, 0);
            }
            break;
        case WM_MOUSEWHEEL:
            if (inside) {
                const int delta = GET_WHEEL_DELTA_WPARAM(wp);
                if (held(VK_CONTROL)) {
                    // One zoom step per message, whatever the size of the delta; Ctrl+wheel is not
                    // forwarded.
                    owner.set_zoom(delta > 0 ? owner.zoom() * kZoomStep : owner.zoom() / kZoomStep);
                } else {
                    mouse_cb(x, y, -1, false, delta);
                }
            }
            break;
        default:
            break;
    }
}

}  // namespace kelu::render
