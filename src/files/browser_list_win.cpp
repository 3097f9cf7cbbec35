/*
 * Shows a folder listing in a Windows list view, or a message in place of the rows. create() must
 * succeed before the other methods are used, since they send messages to list_. show_entries()
 * sorts the entries, keeps them in entries_ and stores each index in its row, which selected()
 * follows back to the entry. A message has no row of its own: show_message() empties the list and
 * asks for a repaint, and custom_draw() paints the text over the empty area.
 */
#include "files/browser_list_win.h"

#include <algorithm>

#include "files/byte_units.h"
#include "platform/wide_text_win.h"

namespace kelu::files {
namespace {

constexpr COLORREF kErrorText = RGB(196, 43, 28);

// Sort group of a kind: places come first, then drives, folders and files.
int rank(ListingKind kind) {
    switch (kind) {
        case ListingKind::Place:
            return 0;
        case ListingKind::Drive:
            return 1;
        case ListingKind::Folder:
            return 2;
        case ListingKind::File:
            return 3;
    }
    return 3;
}

int compare_names(const std::wstring& a, const std::wstring& b) {
    const int length_a = static_cast<int>(a.size()), length_b = static_cast<int>(b.size());
    // Digits compare as numbers, so "file2" comes before "file10", and case is ignored.
    int result = CompareStringEx(LOCALE_NAME_USER_DEFAULT, NORM_IGNORECASE | SORT_DIGITSASNUMBERS,
                                 a.c_str(), length_a, b.c_str(), length_b, nullptr, nullptr, 0);
    if (result == 0) {  // a system without numeric sorting
        result = CompareStringOrdinal(a.c_str(), length_a, b.c_str(), length_b, TRUE);
    }
    // The API answers 1, 2 or 3 for less, equal or greater; subtracting CSTR_EQUAL (2) gives -1, 0
    // or 1.
    return result - CSTR_EQUAL;
}

void set_item_text(HWND list, int item, int column, const std::string& utf8) {
    const std::wstring text = platform::to_wide(utf8);
    LVITEMW it{};
    it.iSubItem = column;
    it.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it));
}

}  // namespace

// Converts each name to wide text once, ahead of the sort, rather than again in every comparison.
void sort_for_browser(std::vector<ListingEntry>& entries) {
    struct Keyed {
        ListingEntry entry;
        std::wstring key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (ListingEntry& e : entries) {
        // The key has to be made before the entry, and its name with it, is moved away.
        std::wstring key = platform::to_wide(e.name);
        keyed.push_back({std::move(e), std::move(key)});
    }
    // Being stable, the sort leaves entries of equal kind and name in the order they arrived.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        const int ra = rank(a.entry.kind), rb = rank(b.entry.kind);
        if (ra != rb) return ra < rb;
        return compare_names(a.key, b.key) < 0;
    });
    entries.clear();
    for (Keyed& k : keyed) entries.push_back(std::move(k.entry));
}

std::string local_date_time(std::int64_t unix_ms) {
    // Windows counts 100-nanosecond steps from 1601; Unix milliseconds from 1970.
    constexpr std::int64_t kEpochDifferenceMs = 11644473600000;
    // Zero or less gives an empty text. The upper limit keeps the tick count below 2^63, beyond
    // which FileTimeToSystemTime() refuses the value.
    if (unix_ms <= 0 || unix_ms > 900000000000000) return {};
    // One millisecond is 10000 ticks: 1000 ms becomes 11644473601000 * 10000 = 116444736010000000.
    const auto ticks = static_cast<std::uint64_t>(unix_ms + kEpochDifferenceMs) * 10000;
    FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME universal{}, local{};
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return {};
    }
    wchar_t date[64] = {}, time[64] = {};
    if (!GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 64,
                         nullptr) ||
        !GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, TIME_NOSECONDS, &local, nullptr, time, 64)) {
        return {};
    }
    return platform::to_utf8(std::wstring(date) + L" " + time);
}

bool BrowserList::create(HWND parent, int id, HFONT font) {
    font_ = font;
    // No sort style is set, so rows stay in the order they are inserted, and several can be
    // selected. LVS_SHAREIMAGELISTS stops the control from destroying the image list of icons_
    // along with itself.
    list_ = make_control(parent, WC_LISTVIEWW, L"",
                         WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS, id,
                         font, WS_EX_CLIENTEDGE);
    if (!list_) return false;
    SendMessageW(list_, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP);
    SendMessageW(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons_.list()));
    const struct {
        const wchar_t* title;
        int format;
    } columns[] = {{L"Name", LVCFMT_LEFT}, {L"Size", LVCFMT_RIGHT}, {L"Modified", LVCFMT_LEFT}};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
        column.fmt = columns[i].format;
        // A provisional width; fit_columns() sets the real one when the list is moved into place.
        column.cx = 100;
        column.pszText = const_cast<wchar_t*>(columns[i].title);
        column.iSubItem = i;
        SendMessageW(list_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&column));
    }
    return true;
}

void BrowserList::move(int x, int y, int width, int height) {
    MoveWindow(list_, x, y, width, height, TRUE);
    fit_columns();
}

// Sizes Size and Modified to sample texts and gives the name column what remains.
void BrowserList::fit_columns() {
    RECT client;
    GetClientRect(list_, &client);
    HDC dc = GetDC(list_);
    // A fresh device context has the system font selected; measuring with it would give widths
    // that do not match the rows.
    const HGDIOBJ before = SelectObject(dc, font_);
    SIZE size{}, date{};
    GetTextExtentPoint32W(dc, L"1023 KB", 7, &size);
    // The sample goes through the same formatting as the rows, so its width follows the user's
    // locale; "MM" adds some slack.
    const std::wstring sample = platform::to_wide(local_date_time(1735689540000)) + L"MM";
    GetTextExtentPoint32W(dc, sample.c_str(), static_cast<int>(sample.size()), &date);
    SelectObject(dc, before);
    ReleaseDC(list_, dc);
    const int size_w = size.cx + 24, date_w = std::max<int>(date.cx + 16, 120);
    // With 600 pixels, 80 for the size and 130 for the date, the name gets 390. With 300 it would
    // get 90, so the minimum of 140 applies and the columns run wider than the list.
    const int name_w = std::max<int>(140, client.right - size_w - date_w);
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, 0, name_w);
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, 1, size_w);
    SendMessageW(list_, LVM_SETCOLUMNWIDTH, 2, date_w);
}

void BrowserList::show_entries(std::vector<ListingEntry> entries) {
    // Must come before the rows are made, because they refer to entries by their sorted index.
    sort_for_browser(entries);
    entries_ = std::move(entries);
    message_.clear();
    // Holds back painting while the rows are replaced; it is turned on again below, followed by
    // one full repaint.
    SendMessageW(list_, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ListingEntry& e = entries_[i];
        const std::wstring name = platform::to_wide(e.name);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = const_cast<wchar_t*>(name.c_str());
        // Links the row to its entry even if a failed insertion makes row numbers and indexes
        // drift apart.
        item.lParam = static_cast<LPARAM>(i);
        item.iImage = e.kind == ListingKind::File    ? icons_.file(e.name)
                      : e.kind == ListingKind::Drive ? icons_.drive(e.path)
                                                     : icons_.folder();
        const int row = static_cast<int>(
            SendMessageW(list_, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (row < 0) continue;
        // Other kinds leave the size cell blank.
        if (e.kind == ListingKind::File) set_item_text(list_, row, 1, format_size(e.size));
        set_item_text(list_, row, 2, local_date_time(e.modified_ms));
    }
    if (!entries_.empty()) {
        // The first row takes the keyboard's place, unselected, so arrows start at the top.
        LVITEMW state{};
        state.stateMask = LVIS_FOCUSED;
        state.state = LVIS_FOCUSED;
        SendMessageW(list_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
    }
    SendMessageW(list_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list_, nullptr, TRUE);
}

// Drops the entries too, so pointers from an earlier selected() are no longer valid.
void BrowserList::show_message(const std::string& message, bool error) {
    entries_.clear();
    message_ = platform::to_wide(message);
    message_is_error_ = error;
    SendMessageW(list_, LVM_DELETEALLITEMS, 0, 0);
    InvalidateRect(list_, nullptr, TRUE);
}

// The pointers lead into entries_ and hold only until the next show_entries() or show_message().
std::vector<const ListingEntry*> BrowserList::selected() const {
    std::vector<const ListingEntry*> out;
    int item = -1;
    // Each search begins after `item`, so -1 makes the first one include row 0.
    while ((item = static_cast<int>(SendMessageW(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(item),
                                                 LVNI_SELECTED))) >= 0) {
        LVITEMW it{};
        it.mask = LVIF_PARAM;
        it.iItem = item;
        if (SendMessageW(list_, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it)) &&
            static_cast<std::size_t>(it.lParam) < entries_.size()) {
            out.push_back(&entries_[static_cast<std::size_t>(it.lParam)]);
        }
    }
    return out;
}

// The result must be returned to the list view as the answer to its custom-draw notification.
LRESULT BrowserList::custom_draw(NMLVCUSTOMDRAW* draw) {
    // Without this answer the list view would not report the post-paint stage, where the message
    // is drawn.
    if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) return CDRF_NOTIFYPOSTPAINT;
    if (draw->nmcd.dwDrawStage == CDDS_POSTPAINT && !message_.empty()) {
        RECT area;
        GetClientRect(list_, &area);
        // Stays zero when there is no header window, so the message then starts 24 pixels from the
        // top.
        RECT header{};
        if (HWND h = reinterpret_cast<HWND>(SendMessageW(list_, LVM_GETHEADER, 0, 0)))
            GetWindowRect(h, &header);
        // The client area includes the header: one 25 pixels high puts the text at 49.
        area.top += (header.bottom - header.top) + 24;
        InflateRect(&area, -16, 0);
        HDC dc = draw->nmcd.hdc;
        const HGDIOBJ before = SelectObject(dc, font_);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, message_is_error_ ? kErrorText : GetSysColor(COLOR_GRAYTEXT));
        DrawTextW(dc, message_.c_str(), static_cast<int>(message_.size()), &area,
                  DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, before);
    }
    return CDRF_DODEFAULT;
}

}  // namespace kelu::files
