// The painted list of the transfers window: per transfer a card with its title, an overall bar
// and where it stands, its Cancel or "Open folder" button, then its files, each with its icon,
// name, size, bar and state, and any error in words under it. Scrolls with its bar, the wheel
// and the keys. GUI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/transfer_board.h"
#include "files/window_kit_win.h"

namespace kelu::files {

class TransferList {
public:
    struct Actions {
        std::function<void(std::uint32_t transfer_id)> cancel;
        std::function<void(const std::string& utf8_folder)> open_folder;
    };

    // `fonts` and `icons` belong to the window and outlive the list.
    bool create(HWND parent, int id, const WindowFonts& fonts, ShellIcons& icons, Actions actions);
    HWND hwnd() const { return list_; }
    void move(int x, int y, int width, int height);
    // Shows these transfers instead of the ones before, keeping the scroll position.
    void show(std::vector<TransferView> transfers);
    // The texts the list shows, top to bottom, one a line.
    std::vector<std::string> lines() const;

    // Its window's messages (see owned_window_procedure).
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    enum class RowKind { Title, Bar, Status, TransferError, Entry, EntryError, Separator };
    struct Row {
        RowKind kind;
        std::size_t transfer;
        std::size_t entry;  // Entry and EntryError rows
        int top;
        int height;
        std::wstring text;
    };
    struct Columns {
        int name_left, name_right, size_right, bar_left, bar_right, state_left, state_right;
    };

    void layout();
    int wrapped_height(const std::wstring& text, int width) const;
    Columns measure_columns() const;
    void place_buttons();
    void update_scroll_bar();
    void scroll_to(int position);
    void scroll_into_view(HWND button);
    void paint(HDC dc, const RECT& area);
    void paint_row(HDC dc, const Row& row, int y);
    void paint_bar(HDC dc, RECT box, int percent, EntryState state) const;
    void on_button(HWND button);

    HWND list_ = nullptr;
    const WindowFonts* fonts_ = nullptr;
    ShellIcons* icons_ = nullptr;
    Actions actions_;
    std::vector<TransferView> transfers_;
    std::vector<Row> rows_;
    Columns columns_{};
    std::map<std::uint32_t, HWND> buttons_;  // by transfer id
    int width_ = 0, height_ = 0, content_height_ = 0, scroll_ = 0;
};

}  // namespace kelu::files
