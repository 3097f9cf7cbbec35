// What the sessions screen's controls are and where they sit: one row a control, in the order
// the controls are made (which is also the order the Tab key follows). Positions are in the
// client area of the control's parent before any scrolling, in the mirrored layout's own
// coordinates (x runs from the right edge of a right-to-left window).
#pragma once

#include <span>
#include <string_view>

namespace kelu::ui {

// The layout is drawn for a client area of this size.
inline constexpr int kClientWidth = 500, kClientHeight = 720;
// The panel that holds the form. Its controls reach below its visible height (the relay
// settings and the recent tiles), so its content scrolls.
inline constexpr int kPanelX = 24, kPanelY = 108, kPanelWidth = 452, kPanelHeight = 536;
inline constexpr int kTileCount = 4;

enum class ControlKind {
    label,        // static text
    edit,         // one-line text box with a sunken edge
    push_button,  // drawn by the screen in its palette
    radio,
    check_box,
    drop_list,  // its height is that of the open list
    tile,       // a recent session: a push button drawn by the screen, hidden until filled
    tile_dot,   // its status dot, a label in the status colour, hidden with its tile
};

enum class ControlFont { body, large, id, small, heading };

// Style flags of a row.
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kCentred = 1u << 0,      // label or text box: text centred
    kLeftToRight = 1u << 1,  // lays out its own text left to right inside the mirrored window
    kPassword = 1u << 2,     // text box: shows bullets
    kNoPrefix = 1u << 3,     // label: an ampersand is shown as it is
};

struct ControlRow {
    ControlKind kind;
    int id;                 // -1 for controls nothing looks up
    std::string_view text;  // UTF-8
    int x, y, w, h;
    unsigned style;
    ControlFont font;
};

// The panel's controls.
std::span<const ControlRow> sessions_panel_rows();
// The window's own controls below the panel: the bottom buttons and the status line.
std::span<const ControlRow> sessions_window_rows();

}  // namespace kelu::ui
