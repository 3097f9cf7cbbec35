// Full screen for the viewer's window: while it covers its monitor, the window's placement and
// styles are kept, and given back when it leaves. Client thread only, except active().
#pragma once

#include <windows.h>

#include <atomic>

namespace kelu::render {

class FullscreenWindow {
public:
    // Covers the monitor of `w`, top-most when asked. The first call keeps what to give back;
    // a maximised window is restored first (it would keep snapping back to the work area).
    void enter(HWND w, bool topmost);
    // Gives the window its placement and styles back; nothing when not in full screen.
    void leave(HWND w);
    // Forgets full screen without touching a window (the window is gone).
    void forget() { active_ = false; }
    bool active() const { return active_.load(); }

private:
    WINDOWPLACEMENT saved_placement_{};
    LONG_PTR saved_style_ = 0;
    LONG_PTR saved_ex_style_ = 0;
    std::atomic<bool> active_{false};  // read from the video thread when it sizes the window
};

}  // namespace kelu::render
