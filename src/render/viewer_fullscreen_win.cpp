/*
 * Turns a window into a borderless popup covering its monitor, and back. The first enter records
 * the placement and both style words, and leave writes them back. While active_ is set that record
 * stays untouched, so a repeated enter only covers the monitor again and updates the top-most
 * state.
 */
#include "render/viewer_fullscreen_win.h"

namespace kelu::render {

void FullscreenWindow::enter(HWND w, bool topmost) {
    if (!active_) {
        saved_placement_ = WINDOWPLACEMENT{};
        saved_placement_.length = sizeof(WINDOWPLACEMENT);
        GetWindowPlacement(w, &saved_placement_);
        saved_style_ = GetWindowLongPtrW(w, GWL_STYLE);
        saved_ex_style_ = GetWindowLongPtrW(w, GWL_EXSTYLE);
        active_ = true;
        // The saved placement brings the maximised state back when full screen ends.
        if (IsZoomed(w)) ShowWindow(w, SW_RESTORE);
    }
    const LONG_PTR frame_bits = WS_OVERLAPPEDWINDOW | WS_MAXIMIZE | WS_MINIMIZE;
    // Built from the saved style, not the current one, so entering twice gives the same result.
    SetWindowLongPtrW(w, GWL_STYLE, (saved_style_ & ~frame_bits) | WS_POPUP);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi);
    const RECT& m = mi.rcMonitor;
    SetWindowPos(w, topmost ? HWND_TOPMOST : HWND_NOTOPMOST, m.left, m.top, m.right - m.left,
                 m.bottom - m.top, SWP_NOOWNERZORDER | SWP_SHOWWINDOW | SWP_FRAMECHANGED);
    ShowWindow(w, SW_SHOW);
}

void FullscreenWindow::leave(HWND w) {
    if (!active_) return;
    SetWindowLongPtrW(w, GWL_STYLE, saved_style_);
    SetWindowLongPtrW(w, GWL_EXSTYLE, saved_ex_style_);
    SetWindowPlacement(w, &saved_placement_);
    // Moves and sizes nothing; it drops top-most and makes the restored frame styles take effect.
    SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    active_ = false;
}

}  // namespace kelu::render
