// Answers a message box of the program the way a person would: finds it by its title, reads its
// question and clicks one of its buttons. Every wait is bounded.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace kelu::test {

struct BoxAnswer {
    std::wstring text;  // the question as shown
    bool answered = false;
};

inline BoxAnswer answer_message_box(const wchar_t* title, int button,
                                    std::chrono::milliseconds timeout) {
    BoxAnswer out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        HWND box = FindWindowW(nullptr, title);
        if (box != nullptr) {
            wchar_t text[1024] = {};
            // The message box's text is the static control with ID 0xFFFF.
            GetDlgItemTextW(box, 0xFFFF, text, 1024);
            out.text = text;
            HWND b = GetDlgItem(box, button);
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                         reinterpret_cast<LPARAM>(b));
            out.answered = true;
            return out;
        }
        Sleep(20);
    }
    EnumWindows(
        [](HWND w, LPARAM) -> BOOL {
            wchar_t shown[256] = {}, cls[256] = {};
            GetWindowTextW(w, shown, 256);
            GetClassNameW(w, cls, 256);
            std::fprintf(stderr, "box not found; window %p '%ls' class '%ls' visible %d\n",
                         static_cast<void*>(w), shown, cls, IsWindowVisible(w));
            return TRUE;
        },
        0);
    return out;
}

}  // namespace kelu::test
