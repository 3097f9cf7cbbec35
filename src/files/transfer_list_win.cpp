/*
 * Draws the transfers as a scrolling list of cards inside one child window, with a real button on
 * each card. show() takes a fresh copy of the transfers, prepares the buttons and calls layout(),
 * which turns the copy into a flat list of rows with fixed tops and heights. Painting, button
 * placement and lines() then read those rows, and scrolling only shifts them by scroll_. Rows hold
 * indexes into transfers_, so the rows must be rebuilt whenever the transfers are replaced.
 * create() must come first, as the other methods need its window and fonts.
 */
#include "files/transfer_list_win.h"

#include <windowsx.h>

#include <algorithm>

#include "files/byte_units.h"
#include "files/transfer_words.h"
#include "platform/wide_text_win.h"

namespace kelu::files {
namespace {

constexpr const wchar_t* kListClass = L"KeluTransferList";
constexpr int kMargin = 12;
constexpr int kIcon = 16;
constexpr int kBarWidth = 110;
// The map entry exists before the id is worked out, so the first button gets 101, the next 102.
constexpr int kFirstButtonId = 100;
constexpr COLORREF kBarTrack = RGB(230, 230, 230);
constexpr COLORREF kBarBorder = RGB(188, 188, 188);
constexpr COLORREF kBarGreen = RGB(6, 176, 37);
constexpr COLORREF kBarGrey = RGB(160, 160, 160);
constexpr COLORREF kBarRed = RGB(218, 59, 1);
constexpr COLORREF kErrorText = RGB(196, 43, 28);
constexpr COLORREF kDoneText = RGB(16, 124, 16);
constexpr COLORREF kSeparator = RGB(226, 226, 226);

int text_width(HDC dc, HFONT font, const wchar_t* text) {
    // The font that was selected before is put back, so the caller's DC never keeps a font that
    // may be deleted later.
    const HGDIOBJ before = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text, lstrlenW(text), &size);
    SelectObject(dc, before);
    return size.cx;
}

void fill(HDC dc, const RECT& box, COLORREF colour) {
    // The stock DC brush takes its colour from the DC, so no brush has to be made and deleted for
    // each box.
    SetDCBrushColor(dc, colour);
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

void draw_text(HDC dc, const std::wstring& text, RECT box, HFONT font, COLORREF colour,
               UINT format) {
    const HGDIOBJ before = SelectObject(dc, font);
    SetTextColor(dc, colour);
    // DT_NOPREFIX keeps an ampersand in a file name visible instead of turning it into an
    // underline.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, format | DT_NOPREFIX);
    SelectObject(dc, before);
}

// DT_VCENTER works only together with DT_SINGLELINE; text that is too long ends in an ellipsis.
constexpr UINT kOneLine = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS;

bool went_wrong(EntryState s) { return s == EntryState::Declined || s == EntryState::Failed; }

// How a transfer ended, for the colour of its words: Done when everything arrived, Failed when
// something went wrong, Cancelled when it was cancelled; Moving while it is not finished.
EntryState overall_state(const TransferView& t) {
    if (!t.finished) return EntryState::Moving;
    if (!t.error.empty()) return EntryState::Failed;
    bool cancelled = false;
    for (const EntryView& e : t.entries) {
        // One failure outweighs cancelled entries wherever it stands in the list: Done, Cancelled,
        // Failed gives Failed, while Done, Cancelled gives Cancelled. A finished transfer without
        // entries or error counts as Done.
        if (went_wrong(e.state)) return EntryState::Failed;
        cancelled = cancelled || e.state == EntryState::Cancelled;
    }
    return cancelled ? EntryState::Cancelled : EntryState::Done;
}

}  // namespace

bool TransferList::create(HWND parent, int id, const WindowFonts& fonts, ShellIcons& icons,
                          Actions actions) {
    // Only the addresses of the fonts and icons are kept, so both must outlive this object. They
    // are set before the window is made because messages sent during its creation can already
    // reach layout().
    fonts_ = &fonts;
    icons_ = &icons;
    actions_ = std::move(actions);
    register_window_class(kListClass, owned_window_procedure<TransferList>, nullptr);
    // WS_EX_CONTROLPARENT lets the Tab key move into the buttons on the cards, and WS_CLIPCHILDREN
    // keeps painting from running over them.
    list_ = CreateWindowExW(WS_EX_CONTROLPARENT, kListClass, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | WS_CLIPCHILDREN, 0, 0,
                            10, 10, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandleW(nullptr), this);
    return list_ != nullptr;
}

void TransferList::move(int x, int y, int width, int height) {
    // A change of size comes back as WM_SIZE, which does the new layout.
    MoveWindow(list_, x, y, width, height, TRUE);
}

void TransferList::show(std::vector<TransferView> transfers) {
    transfers_ = std::move(transfers);
    for (const TransferView& t : transfers_) {
        // Buttons are kept by transfer id and reused on each refresh, so a button keeps its focus
        // and pressed state while the numbers around it change.
        HWND& button = buttons_[t.id];
        if (!button) {
            button = make_control(list_, L"BUTTON", L"", WS_TABSTOP | BS_PUSHBUTTON | BS_NOTIFY,
                                  kFirstButtonId + static_cast<int>(buttons_.size()),
                                  fonts_->normal.get());
            // on_button() reads the id back from here, which stays right when the transfer's place
            // in the list changes.
            SetWindowLongPtrW(button, GWLP_USERDATA, static_cast<LONG_PTR>(t.id));
        }
        // An unfinished transfer gets "Cancel", a finished received one with a folder gets "Open
        // folder", and other finished ones have their button hidden.
        const bool can_open = t.finished && t.direction == Direction::Receive && !t.folder.empty();
        if (!t.finished) set_window_text(button, "Cancel");
        if (can_open) set_window_text(button, "Open folder");
        if (!t.finished || can_open) {
            ShowWindow(button, SW_SHOWNA);
        } else {
            // Focus moves to the list before the button disappears, otherwise the keyboard would
            // be left on a hidden window.
            if (GetFocus() == button) SetFocus(list_);
            ShowWindow(button, SW_HIDE);
        }
    }
    // Comes after the captions are set, because a button's width is measured from its text.
    layout();
    InvalidateRect(list_, nullptr, FALSE);
}

std::vector<std::string> TransferList::lines() const {
    std::vector<std::string> out;
    for (const Row& row : rows_) {
        // Separators and bars carry no text and are left out.
        if (row.text.empty()) continue;
        std::string line = platform::to_utf8(row.text);
        if (row.kind == RowKind::Entry) {
            const EntryView& e = transfers_[row.transfer].entries[row.entry];
            if (!e.folder) line += "  " + format_size(e.size);
            line += "  " + entry_state_text(e);
        }
        out.push_back(std::move(line));
    }
    return out;
}

// DT_CALCRECT only measures. The break flags match those paint_row() draws errors with, so the
// text fits the height found here. The width is held to at least 20 pixels, and the result is
// never less than one line.
int TransferList::wrapped_height(const std::wstring& text, int width) const {
    HDC dc = GetDC(list_);
    const HGDIOBJ before = SelectObject(dc, fonts_->normal.get());
    RECT box{0, 0, std::max(width, 20), 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, before);
    ReleaseDC(list_, dc);
    return std::max<int>(box.bottom, fonts_->line);
}

// Works from the right edge inwards, so the name gets what the fixed columns leave. With a width
// of 600, the state ends at 588; if its words need 70 pixels it starts at 518, the bar runs from
// 398 to 508 and the size ends at 386. The name starts at 40.
TransferList::Columns TransferList::measure_columns() const {
    HDC dc = GetDC(list_);
    const int state_w = text_width(dc, fonts_->normal.get(), L"Cancelled") + 8;
    const int size_w = text_width(dc, fonts_->normal.get(), L"1023 KB") + 8;
    ReleaseDC(list_, dc);
    Columns c{};
    c.state_right = width_ - kMargin;
    c.state_left = c.state_right - state_w;
    // Zero makes both edges of the bar equal, which paint_row() takes as no bar.
    const int bar_w = width_ >= 440 ? kBarWidth : 0;  // a narrow window keeps the words
    c.bar_right = c.state_left - 10;
    c.bar_left = c.bar_right - bar_w;
    c.size_right = c.bar_left - 12;
    c.name_left = kMargin + 6 + kIcon + 6;
    // In a very narrow window the name still keeps 20 pixels.
    c.name_right = std::max(c.name_left + 20, c.size_right - size_w - 8);
    return c;
}

// Row tops count from the start of the content, not from the visible part. With a line of 16, one
// running transfer with one file and no errors has its title at 10, bar at 38, status at 54 and
// file at 77, and the content is 111 high.
void TransferList::layout() {
    RECT client;
    GetClientRect(list_, &client);
    width_ = client.right;
    height_ = client.bottom;
    const int line = fonts_->line;
    const int pad = line / 2 + 2;
    // Needs the new width_, and the error rows below need the name column from it.
    columns_ = measure_columns();
    const Columns& c = columns_;
    rows_.clear();
    int y = 0;
    // Gaps are added to y outside this helper, so they belong to no row and stay plain background.
    auto add = [&](RowKind kind, std::size_t t, std::size_t e, int height, std::wstring text) {
        rows_.push_back(Row{kind, t, e, y, height, std::move(text)});
        y += height;
    };
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
        const TransferView& t = transfers_[i];
        if (i > 0) add(RowKind::Separator, i, 0, 1, {});
        y += pad;
        add(RowKind::Title, i, 0, line + 12, platform::to_wide(transfer_title(t)));
        // A finished transfer says how it ended in words; a full or empty bar adds nothing.
        if (!t.finished) add(RowKind::Bar, i, 0, line / 2 + 8, {});
        add(RowKind::Status, i, 0, line + 2, platform::to_wide(transfer_status(t)));
        if (!t.error.empty()) {
            std::wstring error = platform::to_wide(t.error);
            add(RowKind::TransferError, i, 0, wrapped_height(error, width_ - 2 * kMargin) + 4,
                std::move(error));
        }
        y += pad / 2;
        for (std::size_t j = 0; j < t.entries.size(); ++j) {
            const EntryView& e = t.entries[j];
            add(RowKind::Entry, i, j, line + 8, platform::to_wide(display_path(e.name)));
            if (!e.error.empty()) {
                std::wstring error = platform::to_wide(e.error);
                add(RowKind::EntryError, i, j,
                    wrapped_height(error, width_ - c.name_left - kMargin) + 4, std::move(error));
            }
        }
        y += pad;
    }
    content_height_ = y;
    // Limits scroll_ before the buttons are placed by it. Showing or hiding the bar can change the
    // client width and so run layout() again from within; what follows therefore reads members
    // only.
    update_scroll_bar();
    place_buttons();
}

void TransferList::update_scroll_bar() {
    // Content that got shorter, or a window that got taller, could otherwise leave the view beyond
    // the end.
    scroll_ = std::clamp(scroll_, 0, std::max(0, content_height_ - height_));
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    // The range includes its last value. For content of 1000 and a page of 300, nMax is 999 and
    // the furthest position is 999 - 300 + 1 = 700, the same limit as the clamp above.
    info.nMax = std::max(0, content_height_ - 1);
    info.nPage = static_cast<UINT>(std::max(0, height_));
    info.nPos = scroll_;
    SetScrollInfo(list_, SB_VERT, &info, TRUE);
}

// The buttons are real windows and do not move with the painted rows, so this must run after each
// layout and each scroll.
void TransferList::place_buttons() {
    for (const Row& row : rows_) {
        if (row.kind != RowKind::Title) continue;
        HWND button = buttons_[transfers_[row.transfer].id];
        const int w = button_width(button, fonts_->normal.get());
        SetWindowPos(button, nullptr, width_ - kMargin - w, row.top - scroll_ + 1, w,
                     row.height - 2, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void TransferList::scroll_to(int position) {
    // Callers may pass positions beyond either end: with content of 1000 and a height of 300, a
    // target of 1000 becomes 700.
    const int clamped = std::clamp(position, 0, std::max(0, content_height_ - height_));
    if (clamped == scroll_) return;
    scroll_ = clamped;
    SetScrollPos(list_, SB_VERT, scroll_, TRUE);
    place_buttons();
    InvalidateRect(list_, nullptr, FALSE);
}

// Called when a button gets the focus, so that tabbing to a card outside the view brings it in.
void TransferList::scroll_into_view(HWND button) {
    RECT r;
    GetWindowRect(button, &r);
    // The rectangle comes in screen coordinates; as two points it is turned into the list's own.
    MapWindowPoints(nullptr, list_, reinterpret_cast<POINT*>(&r), 2);
    // The card's title with its bar and status under it.
    const int below = fonts_->line * 2;
    // With a height of 300, a line of 16 and a button ending at 290, the 32 pixels wanted below
    // reach 322, so the list moves by 22.
    if (r.top < 0)
        scroll_to(scroll_ + r.top - kMargin);
    else if (r.bottom + below > height_)
        scroll_to(scroll_ + r.bottom + below - height_);
}

void TransferList::on_button(HWND button) {
    const auto id = static_cast<std::uint32_t>(GetWindowLongPtrW(button, GWLP_USERDATA));
    // The action follows the transfer's state in the latest copy, not the button's caption. An id
    // that is no longer listed does nothing.
    for (const TransferView& t : transfers_) {
        if (t.id != id) continue;
        if (!t.finished) {
            if (actions_.cancel) actions_.cancel(id);
        } else if (t.direction == Direction::Receive && actions_.open_folder) {
            actions_.open_folder(t.folder);
        }
        return;
    }
}

void TransferList::paint_bar(HDC dc, RECT box, int percent, EntryState state) const {
    // Three fills, each over the last: the border's colour, the track one pixel inside it, then
    // the done part.
    fill(dc, box, kBarBorder);
    InflateRect(&box, -1, -1);
    fill(dc, box, kBarTrack);
    const COLORREF colour = went_wrong(state)                ? kBarRed
                            : state == EntryState::Cancelled ? kBarGrey
                                                             : kBarGreen;
    RECT done = box;
    // Of a 110 pixel bar 108 remain inside the border, so 50 percent fills 54. The clamp keeps an
    // odd percentage from drawing outside the track.
    done.right = box.left + (box.right - box.left) * std::clamp(percent, 0, 100) / 100;
    if (done.right > done.left) fill(dc, done, colour);
}

// `y` is the row's top in the window, with scrolling already taken off.
void TransferList::paint_row(HDC dc, const Row& row, int y) {
    const TransferView& t = transfers_[row.transfer];
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF grey = GetSysColor(COLOR_GRAYTEXT);
    HFONT normal = fonts_->normal.get();
    RECT box{kMargin, y, width_ - kMargin, y + row.height};
    switch (row.kind) {
        case RowKind::Separator:
            fill(dc, box, kSeparator);
            break;
        case RowKind::Title: {
            RECT button{};
            HWND b = buttons_.at(t.id);
            if (IsWindowVisible(b)) {
                GetWindowRect(b, &button);
                // The title gives way to the button and a gap of 12 pixels, and uses the full
                // width when the button is hidden.
                box.right -= (button.right - button.left) + 12;
            }
            draw_text(dc, row.text, box, fonts_->bold.get(), text, kOneLine);
            break;
        }
        case RowKind::Bar: {
            const int bar = fonts_->line / 2;
            RECT track{box.left, y + (row.height - bar) / 2, box.right, y + (row.height + bar) / 2};
            // This bar is drawn only for unfinished transfers, so the state is fixed to Moving and
            // the bar stays green even when one of the files has failed.
            paint_bar(dc, track, percent_of(t.total_done(), t.total_size()), EntryState::Moving);
            break;
        }
        case RowKind::Status: {
            const EntryState state = overall_state(t);
            // A cancelled transfer keeps the ordinary text colour, as a running one does.
            draw_text(dc, row.text, box, normal,
                      went_wrong(state)           ? kErrorText
                      : state == EntryState::Done ? kDoneText
                                                  : text,
                      kOneLine);
            break;
        }
        case RowKind::TransferError:
            box.top += 2;
            draw_text(dc, row.text, box, normal, kErrorText, DT_WORDBREAK);
            break;
        case RowKind::EntryError:
            box.left = columns_.name_left;
            draw_text(dc, row.text, box, normal, kErrorText, DT_WORDBREAK);
            break;
        case RowKind::Entry: {
            const EntryView& e = t.entries[row.entry];
            const Columns& c = columns_;
            const int icon = e.folder ? icons_->folder() : icons_->file(e.name);
            // A negative index means there is no icon to draw; the name stays in its column.
            if (icon >= 0) {
                ImageList_Draw(icons_->list(), icon, dc, kMargin + 6, y + (row.height - kIcon) / 2,
                               ILD_TRANSPARENT);
            }
            draw_text(dc, row.text, RECT{c.name_left, y, c.name_right, y + row.height}, normal,
                      text, kOneLine);
            if (!e.folder) {
                draw_text(dc, platform::to_wide(format_size(e.size)),
                          RECT{c.name_right, y, c.size_right, y + row.height}, normal, grey,
                          kOneLine | DT_RIGHT);
            }
            // Left out in a narrow window, for folders, and for files that were declined or
            // failed, whose error has a row of its own.
            if (c.bar_right > c.bar_left && !e.folder && !went_wrong(e.state)) {
                const int bar = fonts_->line / 2;
                paint_bar(dc,
                          RECT{c.bar_left, y + (row.height - bar) / 2, c.bar_right,
                               y + (row.height + bar) / 2},
                          entry_percent(e), e.state);
            }
            // Waiting and Cancelled share the grey.
            const COLORREF state_colour = went_wrong(e.state)             ? kErrorText
                                          : e.state == EntryState::Done   ? kDoneText
                                          : e.state == EntryState::Moving ? text
                                                                          : grey;
            draw_text(dc, platform::to_wide(entry_state_text(e)),
                      RECT{c.state_left, y, c.state_right, y + row.height}, normal, state_colour,
                      kOneLine | DT_RIGHT);
            break;
        }
    }
}

void TransferList::paint(HDC dc, const RECT& area) {
    RECT client{0, 0, width_, height_};
    // The bitmap starts with undefined contents, so the whole client area is filled, not just the
    // part to repaint.
    fill(dc, client, GetSysColor(COLOR_WINDOW));
    SetBkMode(dc, TRANSPARENT);
    if (rows_.empty()) {
        draw_text(dc, L"No file transfers yet", client, fonts_->normal.get(),
                  GetSysColor(COLOR_GRAYTEXT), DT_SINGLELINE | DT_CENTER | DT_VCENTER);
    }
    for (const Row& row : rows_) {
        const int y = row.top - scroll_;
        // Rows outside the update area stay blank in the bitmap, but they do not blank the screen:
        // the DC from BeginPaint clips the copy to that same area.
        if (y + row.height <= area.top || y >= area.bottom) continue;
        paint_row(dc, row, y);
    }
    if (GetFocus() == list_) {
        RECT focus = client;
        InflateRect(&focus, -2, -2);
        // The rows leave their own text colours behind, and the focus frame's look depends on the
        // DC's colours.
        SetTextColor(dc, 0);
        DrawFocusRect(dc, &focus);
    }
}

LRESULT TransferList::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The step for arrow keys, scroll arrows and the wheel; 24 stands in until the fonts are set.
    const int line = fonts_ ? fonts_->line + 8 : 24;
    switch (message) {
        case WM_NCCREATE:
            // Stored here because further messages arrive before CreateWindowExW returns, and
            // layout() already needs the handle.
            list_ = window;
            break;
        case WM_SIZE:
            layout();
            InvalidateRect(list_, nullptr, FALSE);
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased; paint() fills it off screen.
            return 1;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(list_, &ps);
            // Drawn off screen and copied in one go, so the refreshes do not flicker.
            HDC memory = CreateCompatibleDC(dc);
            // At least one pixel each way, so that an empty client area still gives a usable
            // bitmap.
            HBITMAP bitmap = CreateCompatibleBitmap(dc, std::max(width_, 1), std::max(height_, 1));
            const HGDIOBJ before = SelectObject(memory, bitmap);
            paint(memory, ps.rcPaint);
            BitBlt(dc, 0, 0, width_, height_, memory, 0, 0, SRCCOPY);
            // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
            // first.
            SelectObject(memory, before);
            DeleteObject(bitmap);
            DeleteDC(memory);
            EndPaint(list_, &ps);
            return 0;
        }
        case WM_VSCROLL: {
            SCROLLINFO info{};
            info.cbSize = sizeof info;
            // The full query also fetches nTrackPos, the 32-bit thumb position; the one in wparam
            // has only 16 bits and would wrap in content taller than 65535 pixels.
            info.fMask = SIF_ALL;
            GetScrollInfo(list_, SB_VERT, &info);
            int target = scroll_;
            switch (LOWORD(wparam)) {
                case SB_LINEUP:
                    target -= line;
                    break;
                case SB_LINEDOWN:
                    target += line;
                    break;
                case SB_PAGEUP:
                    target -= height_;
                    break;
                case SB_PAGEDOWN:
                    target += height_;
                    break;
                case SB_THUMBTRACK:
                case SB_THUMBPOSITION:
                    target = info.nTrackPos;
                    break;
                case SB_TOP:
                    target = 0;
                    break;
                case SB_BOTTOM:
                    target = content_height_;
                    break;
                default:
                    break;
            }
            scroll_to(target);
            return 0;
        }
        case WM_MOUSEWHEEL:
            // A full notch of 120 moves three steps, 72 pixels with a step of 24. Multiplying
            // before dividing keeps the small deltas of fine wheels: 40 gives 24 pixels. Turning
            // the wheel away from the person is positive and moves up.
            scroll_to(scroll_ - GET_WHEEL_DELTA_WPARAM(wparam) * 3 * line / WHEEL_DELTA);
            return 0;
        case WM_KEYDOWN:
            switch (wparam) {
                case VK_UP:
                    scroll_to(scroll_ - line);
                    return 0;
                case VK_DOWN:
                    scroll_to(scroll_ + line);
                    return 0;
                case VK_PRIOR:
                    // A page by key keeps one step of the old view visible, so the reader does not
                    // lose the place.
                    scroll_to(scroll_ - height_ + line);
                    return 0;
                case VK_NEXT:
                    scroll_to(scroll_ + height_ - line);
                    return 0;
                case VK_HOME:
                    scroll_to(0);
                    return 0;
                case VK_END:
                    scroll_to(content_height_);
                    return 0;
                default:
                    break;
            }
            break;
        case WM_LBUTTONDOWN:
            // Without the focus the list would not get the keys handled above.
            SetFocus(list_);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // The focus frame has to appear or go.
            InvalidateRect(list_, nullptr, FALSE);
            return 0;
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED) on_button(reinterpret_cast<HWND>(lparam));
            // Buttons send this notice only because they were made with BS_NOTIFY.
            if (HIWORD(wparam) == BN_SETFOCUS) scroll_into_view(reinterpret_cast<HWND>(lparam));
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace kelu::files
