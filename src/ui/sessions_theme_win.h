// The sessions screen's look: its palette, fonts and brushes, the colours of its controls, and
// the painting of its header and of its owner-drawn buttons. Made and used on the GUI thread;
// it owns its GDI objects and must outlive the window that draws with them.
#pragma once

#include <windows.h>

#include "render/gdi_objects_win.h"
#include "ui/sessions_form.h"
#include "ui/sessions_layout.h"

namespace kelu::ui {

// What a control's colours are asked for (WM_CTLCOLOR...).
enum class ControlSurface {
    panel,        // text and buttons on the panel
    edit_box,     // the text cells of a box
    status_line,  // below the panel, on the window's own background
    tile_dot,     // a recent tile's status dot
    open_access_note,
    open_access_warning,  // the note while automatic acceptance without a password is chosen
};

class SessionsTheme {
public:
    SessionsTheme();

    HFONT font(ControlFont font) const;
    // Sets the control's text colours in `dc` and returns the brush of its background.
    HBRUSH colour_control(HDC dc, ControlSurface surface,
                          TileStatus dot = TileStatus::hidden) const;
    // The track of the panel's scroll bar.
    HBRUSH scroll_track_brush() const { return edit_brush_.get(); }

    // The window's background: the header band with the logo, the titles and the version, and
    // the panel's surround, for a client area of this size.
    void paint_header(HDC dc, int width, int height) const;
    // An owner-drawn push button or tile: the connect button (`primary`) in the accent colour,
    // the others as raised panels; its corners in the colour of what lies behind it.
    void paint_button(const DRAWITEMSTRUCT& item, bool primary, bool on_panel) const;

private:
    render::Brush window_brush_, panel_brush_, edit_brush_;
    render::Font body_font_, large_font_, id_font_, small_font_, heading_font_, logo_font_;
};

}  // namespace kelu::ui
