/*
 * A hidden window receives the system's clipboard notices and its procedure raises a flag inside
 * the listener object, which the owner polls and clears. Window and flag are used on one thread,
 * so the flag needs no lock.
 */
#include "clipboard/clipboard_listener_win.h"

#include <windows.h>

namespace kelu::clipboard {

namespace {

constexpr const wchar_t* kListenerClass = L"KeluDeskClipboardListener";

LRESULT CALLBACK listener_proc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
    if (message == WM_CLIPBOARDUPDATE) {
        // The pointer is still null for messages that arrive while the window is being created.
        if (auto* changed = reinterpret_cast<bool*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            *changed = true;
        return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
}

bool register_listener_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = listener_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kListenerClass;
    // An already registered class counts as success.
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

ClipboardListener::ClipboardListener() {
    static const bool registered = register_listener_class();
    if (!registered) return;
    HWND window = CreateWindowExW(0, kListenerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return;
    // Stored before listening begins, so the first notice already finds the flag. The window keeps
    // this address, so the object must stay in place.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&changed_));
    if (!AddClipboardFormatListener(window)) {
        DestroyWindow(window);
        return;
    }
    // Set only after every step succeeded, so the destructor undoes a complete setup or nothing.
    window_ = window;
}

ClipboardListener::~ClipboardListener() {
    if (window_ == nullptr) return;
    HWND window = static_cast<HWND>(window_);
    RemoveClipboardFormatListener(window);
    DestroyWindow(window);
}

}  // namespace kelu::clipboard
