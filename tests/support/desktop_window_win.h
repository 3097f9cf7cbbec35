// Windows of a test on the shared desktop under Wine: set at a known place with a known client
// size, and the test thread's own windows kept alive by pumping its messages.
#pragma once

#include <windows.h>

#include <chrono>

namespace kelu::test {

// Wine without a window manager keeps re-applying the maximised state of a mapped window;
// unmapping it once lets it go. Whoever pumps the window's messages should let them run before
// the window is placed again.
inline void unmap_maximised(HWND window) { ShowWindow(window, SW_HIDE); }

// Shows a top-level window plain (neither maximised nor minimised) with a client area of
// width x height and its frame's top left corner at (left, top). The frame is worked out from
// the window's own styles and menu bar.
inline void place_plain(HWND window, int width, int height, int left = 60, int top = 40) {
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)),
                       GetMenu(window) != nullptr,
                       static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    wp.showCmd = SW_SHOWNORMAL;
    wp.rcNormalPosition = {left, top, left + r.right - r.left, top + r.bottom - r.top};
    SetWindowPlacement(window, &wp);
}

// Dispatches the calling thread's messages for `period`, so the windows it made paint and answer.
inline void pump_own_messages(std::chrono::milliseconds period) {
    const auto end = std::chrono::steady_clock::now() + period;
    MSG msg;
    do {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
    } while (std::chrono::steady_clock::now() < end);
}

}  // namespace kelu::test
