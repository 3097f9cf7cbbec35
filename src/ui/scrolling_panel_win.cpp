/*
 * Turns a static control into a scrolling container by replacing its window procedure, with a
 * separate scroll bar control beside it. update_range() measures the shown children and stores
 * range and page in the scroll bar; scroll_to() reads them back, clamps the position and moves the
 * children. Scroll bar requests and wheel movement both end in scroll_to(), so the limits and
 * `scroll_pos_` are handled in one place.
 */
#include "ui/scrolling_panel_win.h"

#include <algorithm>

#include "ui/control_rows_win.h"

namespace kelu::ui {
namespace {

// One line of the scroll bar, and the room kept under the lowest control.
constexpr int kScrollLine = 20;
constexpr int kBottomRoom = 8;

// Controls send these to their direct parent, which is the panel; procedure() hands them one level
// up and returns the answer, such as the brush for a colour request.
bool goes_to_parent(UINT message) {
    return message == WM_COMMAND || message == WM_DRAWITEM || message == WM_CTLCOLORSTATIC ||
           message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX || message == WM_CTLCOLORBTN;
}

}  // namespace

bool ScrollingPanel::create(HWND parent, int x, int y, int width, int height, HFONT font) {
    panel_ = create_child(parent, L"STATIC", L"", 0, 0, x, y, width, height, -1, font);
    if (!panel_) return false;
    // Stored before the procedure is replaced, so that procedure() finds the object from its first
    // message on.
    SetWindowLongPtrW(panel_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(panel_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure)));
    // It lays itself out left to right: a mirrored scroll bar does not find its own arrows and
    // thumb under the pointer in every Windows version.
    scroll_bar_ = create_child(parent, L"SCROLLBAR", nullptr, WS_VISIBLE | SBS_VERT, 0, x + width,
                               y, GetSystemMetrics(SM_CXVSCROLL), height, -1, nullptr);
    SetWindowLongW(scroll_bar_, GWL_EXSTYLE,
                   GetWindowLongW(scroll_bar_, GWL_EXSTYLE) & ~WS_EX_LAYOUTRTL);
    return true;
}

LRESULT CALLBACK ScrollingPanel::procedure(HWND panel, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<ScrollingPanel*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
    if (goes_to_parent(message)) return SendMessageW(GetParent(panel), message, wparam, lparam);
    if (self && message == WM_MOUSEWHEEL) {
        self->on_wheel(GET_WHEEL_DELTA_WPARAM(wparam));
        return 0;
    }
    // `previous_` stays null until the call that installs this procedure has returned;
    // DefWindowProcW covers that gap.
    return self && self->previous_
               ? CallWindowProcW(self->previous_, panel, message, wparam, lparam)
               : DefWindowProcW(panel, message, wparam, lparam);
}

void ScrollingPanel::update_range() {
    int bottom = 0;
    for (HWND child = GetWindow(panel_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // Tests the control's own style bit, because IsWindowVisible would report every child as
        // hidden while the panel itself is hidden.
        if (!(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE)) continue;
        RECT r;
        GetWindowRect(child, &r);
        POINT corner{r.left, r.bottom};
        ScreenToClient(panel_, &corner);
        // Children have already been moved by scrolling, so the offset is added back: a bottom
        // edge seen at 500 with the content scrolled by 100 counts as 600.
        bottom = std::max(bottom, static_cast<int>(corner.y) + scroll_pos_);
    }
    RECT client;
    GetClientRect(panel_, &client);
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = bottom + kBottomRoom - 1;
    info.nPage = static_cast<UINT>(client.bottom);
    SetScrollInfo(scroll_bar_, SB_CTL, &info, TRUE);
}

void ScrollingPanel::scroll_to(int pos) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE;
    if (!GetScrollInfo(scroll_bar_, SB_CTL, &info)) return;
    // nMax is inclusive, hence the + 1: content 898 high gives nMax 897, and with a page of 536
    // the last position is 362. Content shorter than the page gives 0.
    const int last = std::max(0, info.nMax - static_cast<int>(info.nPage) + 1);
    pos = std::clamp(pos, 0, last);
    if (pos == scroll_pos_) return;
    // Negative when scrolling down: going from 100 to 160 gives -60, which moves the controls up.
    const int dy = scroll_pos_ - pos;
    scroll_pos_ = pos;
    info.fMask = SIF_POS;
    info.nPos = pos;
    SetScrollInfo(scroll_bar_, SB_CTL, &info, TRUE);
    // The controls move with the content; then the whole panel is drawn afresh rather than
    // shifted, so nothing of the old position stays behind.
    ScrollWindowEx(panel_, 0, dy, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN);
    RedrawWindow(panel_, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void ScrollingPanel::on_scroll_request(int request) {
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_ALL;
    if (!GetScrollInfo(scroll_bar_, SB_CTL, &info)) return;
    const int page = static_cast<int>(info.nPage);
    switch (request) {
        case SB_LINEUP:
            scroll_to(scroll_pos_ - kScrollLine);
            break;
        case SB_LINEDOWN:
            scroll_to(scroll_pos_ + kScrollLine);
            break;
        case SB_PAGEUP:
            // A page step keeps one scroll line of the old view in sight: a page of 536 moves by
            // 516.
            scroll_to(scroll_pos_ - (page - kScrollLine));
            break;
        case SB_PAGEDOWN:
            scroll_to(scroll_pos_ + (page - kScrollLine));
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // The position comes from the scroll bar itself, since the scroll message carries only
            // 16 bits of it.
            scroll_to(info.nTrackPos);
            break;
        case SB_TOP:
            scroll_to(0);
            break;
        case SB_BOTTOM:
            // Lies beyond the last valid position; scroll_to() clamps it.
            scroll_to(info.nMax);
            break;
        default:
            break;
    }
}

void ScrollingPanel::on_wheel(int delta) {
    UINT lines = 3;
    SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
    // Fine-grained wheels send less than WHEEL_DELTA (120) at a time, so parts add up: two
    // movements of 60 make one notch. Division truncates toward zero, so -150 gives one notch down
    // and leaves -30.
    wheel_rest_ += delta;
    const int notches = wheel_rest_ / WHEEL_DELTA;
    wheel_rest_ -= notches * WHEEL_DELTA;
    if (notches == 0) return;
    // WHEEL_PAGESCROLL is the largest UINT and must be handled before the cast to int below, where
    // it would become -1 and reverse the direction.
    if (lines == WHEEL_PAGESCROLL) {
        on_scroll_request(notches > 0 ? SB_PAGEUP : SB_PAGEDOWN);
        return;
    }
    // A positive notch scrolls up; with 3 lines a notch it moves the content by 60 pixels.
    scroll_to(scroll_pos_ - notches * static_cast<int>(lines) * kScrollLine);
}

}  // namespace kelu::ui
