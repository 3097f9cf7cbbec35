// The remote browser's list: a report-style list view of a folder's entries with the shell's
// icons, size and date, folders before files and names in the user's order, several rows
// selectable; "Loading…" or an error in words in its middle while it holds no entries. GUI
// thread only.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "files/listing.h"
#include "files/window_kit_win.h"

namespace kelu::files {

class BrowserList {
public:
    bool create(HWND parent, int id, HFONT font);
    HWND hwnd() const { return list_; }
    void move(int x, int y, int width, int height);

    // Shows these entries (sorted) and selects nothing.
    void show_entries(std::vector<ListingEntry> entries);
    // Shows no entries and `message` in the middle ("Loading…", an error in words).
    void show_message(const std::string& message, bool error);

    const std::vector<ListingEntry>& entries() const { return entries_; }
    std::vector<const ListingEntry*> selected() const;

    // The list view's custom-draw notification, from the parent's WM_NOTIFY.
    LRESULT custom_draw(NMLVCUSTOMDRAW* draw);

private:
    void fit_columns();

    HWND list_ = nullptr;
    HFONT font_ = nullptr;
    ShellIcons icons_;
    std::vector<ListingEntry> entries_;  // in the order shown
    std::wstring message_;
    bool message_is_error_ = false;
};

// Sorts a listing as the browser shows it: places, then drives, then folders, then files; by
// name within each, ignoring case, with numbers in their numeric order ("2" before "10").
void sort_for_browser(std::vector<ListingEntry>& entries);

// A modification time (Unix milliseconds) in the user's short date and time; "" when unknown.
std::string local_date_time(std::int64_t unix_ms);

}  // namespace kelu::files
