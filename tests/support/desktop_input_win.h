// Keyboard and mouse input as a person gives it, through SendInput on the shared desktop: keys
// with their scan codes and extended flag, text as Unicode keystrokes, the pointer moved to a
// screen or client point, buttons, the wheel and clicks. Each goes to whatever window has the
// focus or lies under the pointer, as real input would.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <iterator>

namespace kelu::test {

// The scan code the keyboard layout gives a virtual key.
inline WORD scan_of(WORD vk) { return static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)); }

// Keys that a real keyboard sends with the E0 prefix: the navigation block, the arrows, the right
// Ctrl and Alt, the Windows and menu keys, the keypad's divide and Num Lock.
inline bool is_extended_vk(WORD vk) {
    switch (vk) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_END:
        case VK_HOME:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN:
        case VK_INSERT:
        case VK_DELETE:
        case VK_RCONTROL:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_APPS:
        case VK_DIVIDE:
        case VK_NUMLOCK:
            return true;
        default:
            return false;
    }
}

inline INPUT key_input(WORD vk, bool down) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan_of(vk);
    in.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (is_extended_vk(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    return in;
}

inline void send_key(WORD vk, bool down) {
    INPUT in = key_input(vk, down);
    SendInput(1, &in, sizeof in);
}

// A key pressed and released in one go.
inline void tap_key(WORD vk) {
    INPUT in[2] = {key_input(vk, true), key_input(vk, false)};
    SendInput(2, in, sizeof(INPUT));
}

// Keys pressed in order and released in the reverse order, as a shortcut is typed.
inline void chord(std::initializer_list<WORD> keys) {
    for (WORD k : keys) send_key(k, true);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) send_key(*it, false);
}

// Text typed character by character as Unicode keystrokes, with a short pause after each.
inline void type_keys(const wchar_t* text) {
    for (const wchar_t* c = text; *c; ++c) {
        INPUT keys[2] = {};
        for (int i = 0; i < 2; ++i) {
            keys[i].type = INPUT_KEYBOARD;
            keys[i].ki.wScan = *c;
            keys[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
        }
        SendInput(2, keys, sizeof(INPUT));
        Sleep(20);
    }
}

// An absolute move to the screen pixel (x, y). The 0..65535 range spans the primary screen; the
// rounding puts the pointer on the pixel itself, not on its left or upper neighbour.
inline INPUT pointer_move_input(int x, int y) {
    const int w = GetSystemMetrics(SM_CXSCREEN);
    const int h = GetSystemMetrics(SM_CYSCREEN);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = static_cast<LONG>((x * 65535LL + (w - 1) / 2) / (w - 1));
    in.mi.dy = static_cast<LONG>((y * 65535LL + (h - 1) / 2) / (h - 1));
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    return in;
}

inline void move_pointer_to_screen(int x, int y) {
    INPUT in = pointer_move_input(x, y);
    SendInput(1, &in, sizeof in);
}

inline void move_pointer_to_client(HWND window, int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    move_pointer_to_screen(p.x, p.y);
}

// A button event where the pointer is (MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_RIGHTUP, ...).
inline void send_mouse_button(DWORD flags) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = flags;
    SendInput(1, &in, sizeof in);
}

// Wheel turns where the pointer is; WHEEL_DELTA is one notch away from the user.
inline void send_wheel(int delta) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_WHEEL;
    in.mi.mouseData = static_cast<DWORD>(delta);
    SendInput(1, &in, sizeof in);
}

// A left click at the screen pixel (x, y): the move, the press and the release in one go.
inline void click_screen(int x, int y) {
    INPUT in[3] = {pointer_move_input(x, y)};
    in[1].type = INPUT_MOUSE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[2].type = INPUT_MOUSE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(3, in, sizeof(INPUT));
}

// A left click in the middle of a window or control.
inline void click_at(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    click_screen((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

}  // namespace kelu::test
