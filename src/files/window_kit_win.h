// What both file windows are made of: the system's message font, child controls, window texts
// in UTF-8, the shell's small icons, and placing a window over its owner. GUI thread only.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <memory>
#include <string>
#include <type_traits>

namespace kelu::files {

struct GdiDeleter {
    void operator()(HGDIOBJ object) const {
        if (object) DeleteObject(object);
    }
};
using FontHandle = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiDeleter>;

// The font Windows uses for message boxes and dialogs (the user's choice, at the screen's
// DPI), in its normal weight and bold, and the height of one line of it.
struct WindowFonts {
    FontHandle normal;
    FontHandle bold;
    int line = 16;  // pixels from one line's top to the next

    static WindowFonts system_message_font();
};

// A child control of `parent` with `font` (WS_CHILD | WS_VISIBLE added to `style`).
HWND make_control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, int id,
                  HFONT font, DWORD ex_style = 0);
// A push button, tab stop, with `label`.
HWND make_button(HWND parent, const wchar_t* label, int id, HFONT font);

std::string window_text(HWND window);
void set_window_text(HWND window, const std::string& utf8);

// Width in pixels a button needs for its label: the text and comfortable room around it, and
// at least the width of a dialog's OK button.
int button_width(HWND button, HFONT font);

// The shell's small icons (16 x 16): a folder, a drive, or a file by its name's extension.
class ShellIcons {
public:
    HIMAGELIST list();
    int folder();
    int drive(const std::string& root);
    int file(const std::string& name);

private:
    HIMAGELIST list_ = nullptr;
};

// Centres `window` over its owner (or the screen's work area) at `width` x `height`.
void centre_over_owner(HWND window, int width, int height);

// The window procedure of a window made for an object (CreateWindowEx's last argument):
// `owner->handle(window, message, wparam, lparam)` gets every message from WM_NCCREATE to
// WM_NCDESTROY, after which the window no longer reaches the object.
template <typename Owner>
LRESULT CALLBACK owned_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!owner) return DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return owner->handle(window, message, wparam, lparam);
}

// Registers a window class of this module once; later calls are harmless.
void register_window_class(const wchar_t* name, WNDPROC procedure, HBRUSH background);

}  // namespace kelu::files
