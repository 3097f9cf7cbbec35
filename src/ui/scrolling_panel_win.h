// A panel whose content reaches below its visible height and scrolls, with a scroll bar of its
// own in the margin beside it (on its left in the mirrored layout). The commands, owner drawing
// and colour requests of its controls go up to its parent, which handles them as its own; the
// parent passes on its scroll bar's WM_VSCROLL and the wheel. GUI thread only; the panel keeps a
// pointer to this object, so it must outlive the panel's window and never move.
#pragma once

#include <windows.h>

namespace kelu::ui {

class ScrollingPanel {
public:
    ScrollingPanel() = default;
    ScrollingPanel(const ScrollingPanel&) = delete;
    ScrollingPanel& operator=(const ScrollingPanel&) = delete;

    // Makes the panel (hidden until shown) and its scroll bar as children of `parent`; false
    // when the panel could not be made.
    bool create(HWND parent, int x, int y, int width, int height, HFONT font);
    HWND panel() const { return panel_; }
    HWND scroll_bar() const { return scroll_bar_; }

    // Sets the scroll range from the lowest control that is shown; called once the content is
    // in place (controls shown or hidden) and before any scrolling.
    void update_range();
    // A request of the scroll bar (SB_LINEUP, SB_THUMBTRACK, ...).
    void on_scroll_request(int request);
    // Wheel movement over the panel, in WHEEL_DELTA units.
    void on_wheel(int delta);

private:
    static LRESULT CALLBACK procedure(HWND panel, UINT message, WPARAM wparam, LPARAM lparam);
    // Scrolls the content so that `pos` is at the panel's top, within the range.
    void scroll_to(int pos);

    HWND panel_ = nullptr;
    HWND scroll_bar_ = nullptr;
    WNDPROC previous_ = nullptr;  // the panel class's own procedure
    int scroll_pos_ = 0;          // how far the content is scrolled up, in pixels
    int wheel_rest_ = 0;          // wheel movement not yet turned into whole notches
};

}  // namespace kelu::ui
