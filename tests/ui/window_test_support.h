// Finding and driving the program's windows from a test thread the way a person would: controls
// by id, texts typed in, buttons pressed, message boxes read and answered.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/wide_text_win.h"

namespace kelu::test {

// Polls `done` every 10 ms for at most `limit`.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

inline HWND find_descendant(HWND root, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        root,
        [](HWND child, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            if (GetDlgCtrlID(child) == s->id) {
                s->found = child;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

inline std::wstring wide_text_of(HWND window) {
    wchar_t buffer[1024] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK,
                        5000, nullptr);
    return buffer;
}
inline std::string text_of(HWND window) { return platform::to_utf8(wide_text_of(window)); }

inline void type_text(HWND box, const std::string& utf8) {
    const std::wstring wide = platform::to_wide(utf8);
    SendMessageTimeoutW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()), SMTO_BLOCK,
                        5000, nullptr);
}

// A click as the button handles it; posted, so a message box it opens cannot block the test.
inline void press(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// A visible message box (dialog class) with this caption, owned by `owner` when one is given.
inline HWND find_message_box(const std::wstring& caption, HWND owner = nullptr) {
    struct Search {
        const std::wstring* caption;
        HWND owner;
        HWND found;
    } search{&caption, owner, nullptr};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            wchar_t cls[64] = {};
            GetClassNameW(window, cls, 64);
            if (std::wstring(cls) != L"#32770" || !IsWindowVisible(window)) return TRUE;
            if (wide_text_of(window) != *s->caption) return TRUE;
            if (s->owner && GetWindow(window, GW_OWNER) != s->owner) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Waits for the message box, returns its text and presses its only button.
inline std::optional<std::string> answer_message_box(const std::wstring& caption,
                                                     HWND owner = nullptr) {
    HWND box = nullptr;
    if (!wait_until([&] { return (box = find_message_box(caption, owner)) != nullptr; })) {
        return std::nullopt;
    }
    const std::string text = text_of(GetDlgItem(box, 0xFFFF));
    HWND button = GetDlgItem(box, IDOK);
    if (!button) button = GetDlgItem(box, IDCANCEL);
    PostMessageW(button, BM_CLICK, 0, 0);
    wait_until([&] { return !IsWindow(box); });
    return text;
}

inline HWND find_top_window(const wchar_t* cls) { return FindWindowW(cls, nullptr); }

}  // namespace kelu::test
