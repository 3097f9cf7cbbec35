/*
 * Supplies the look of the sessions screen: a fixed dark palette with the brushes and fonts built
 * from it, and the painting of the header and the owner-drawn buttons. The constructor creates the
 * shared GDI objects once, and the other methods only lend out their handles or draw with them.
 * The window procedure calls in with a device context for each paint, colour or button request.
 * The theme must therefore outlive the controls that use its fonts and brushes.
 */
#include "ui/sessions_theme_win.h"

#include <cmath>
#include <string>

#include "platform/version.h"
#include "platform/wide_text_win.h"
#include "render/rounded_button_win.h"

namespace kelu::ui {
namespace {

// Colours are COLORREF values (0x00BBGGRR).
constexpr COLORREF kWindowColour = 0x18110C;
constexpr COLORREF kPanelColour = 0x2C1E16;
constexpr COLORREF kEditColour = 0x4A3426;
constexpr COLORREF kTextColour = 0xF5EDE8;
// Read as 0x00BBGGRR this is blue AA, green D4 and red 00, a turquoise; read as RGB it would be a
// yellow-green.
constexpr COLORREF kAccentColour = 0xAAD400;
constexpr COLORREF kVersionColour = 0xA48E82;
constexpr COLORREF kWarningColour = 0x00B2FF;
// By TileStatus: hidden, online, seen recently, offline.
constexpr COLORREF kStatusColours[] = {0x787878, 0x5CC418, 0x00B2FF, 0x4F43E8};
// Push buttons are drawn in the palette too: the connect button in the accent colour, the
// others as raised panels.
constexpr COLORREF kAccentPressedColour = 0x8CB000;
constexpr COLORREF kButtonColour = 0x4A3426;
constexpr COLORREF kButtonPressedColour = 0x5E4535;
constexpr COLORREF kButtonBorderColour = 0x6E5646;
constexpr COLORREF kDisabledFillColour = 0x33241A;
constexpr COLORREF kDisabledTextColour = 0x7A685C;
constexpr int kButtonCorner = 8;
constexpr int kButtonLabelMargin = 6;

// Fonts by their characters' height in pixels.
render::Font make_font(int height, int weight, const wchar_t* face) {
    // A negative height asks GDI for the height of the characters themselves; a positive one would
    // be the cell height, including internal leading.
    return render::make_font(-height, weight, face);
}

// Leaves its font and text colour set in the device context. The box is passed by value because
// DrawTextW takes a pointer it may write through. DT_VCENTER works only together with
// DT_SINGLELINE.
void draw_line(HDC dc, const wchar_t* text, HFONT font, COLORREF colour, RECT box, UINT extra = 0) {
    SelectObject(dc, font);
    SetTextColor(dc, colour);
    DrawTextW(dc, text, -1, &box, DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX | extra);
}

}  // namespace

SessionsTheme::SessionsTheme()
    : window_brush_(render::solid_brush(kWindowColour)),
      panel_brush_(render::solid_brush(kPanelColour)),
      edit_brush_(render::solid_brush(kEditColour)),
      body_font_(make_font(15, FW_NORMAL, L"Segoe UI")),
      large_font_(make_font(22, FW_BOLD, L"Segoe UI")),
      id_font_(make_font(32, FW_BOLD, L"Consolas")),
      small_font_(make_font(13, FW_NORMAL, L"Segoe UI")),
      heading_font_(make_font(12, FW_BOLD, L"Segoe UI")),
      logo_font_(make_font(18, FW_BOLD, L"Segoe UI")) {}

HFONT SessionsTheme::font(ControlFont font) const {
    switch (font) {
        case ControlFont::large:
            return large_font_.get();
        case ControlFont::id:
            return id_font_.get();
        case ControlFont::small:
            return small_font_.get();
        case ControlFont::heading:
            return heading_font_.get();
        case ControlFont::body:
            break;
    }
    return body_font_.get();
}

// Sets the text colours in the control's device context and returns the brush for its background.
// The system does not delete that brush, so a shared one can be returned every time. The dot
// argument matters only for tile_dot.
HBRUSH SessionsTheme::colour_control(HDC dc, ControlSurface surface, TileStatus dot) const {
    switch (surface) {
        case ControlSurface::status_line:
            SetTextColor(dc, kTextColour);
            SetBkColor(dc, kWindowColour);
            return window_brush_.get();
        case ControlSurface::tile_dot:
            SetBkMode(dc, TRANSPARENT);
            // The enum value is the index, so kStatusColours must keep the order of TileStatus.
            SetTextColor(dc, kStatusColours[static_cast<int>(dot)]);
            return panel_brush_.get();
        case ControlSurface::open_access_note:
        case ControlSurface::open_access_warning:
            SetTextColor(dc, surface == ControlSurface::open_access_warning ? kWarningColour
                                                                            : kVersionColour);
            SetBkColor(dc, kPanelColour);
            return panel_brush_.get();
        case ControlSurface::edit_box:
            // Text cells in the colour of the box, so typed text sits on one even surface.
            SetTextColor(dc, kTextColour);
            SetBkColor(dc, kEditColour);
            return edit_brush_.get();
        case ControlSurface::panel:
            break;
    }
    SetTextColor(dc, kTextColour);
    SetBkColor(dc, kPanelColour);
    return panel_brush_.get();
}

void SessionsTheme::paint_header(HDC dc, int width, int height) const {
    const RECT client{0, 0, width, height};
    // Covers the whole client area first, since the window procedure suppresses the normal erase.
    FillRect(dc, &client, window_brush_.get());

    // TRIVERTEX channels have 16 bits, with the 8-bit colour in the high byte. The lower vertex is
    // red 0C, green 11, blue 18, which equals kWindowColour, so the band fades into the background
    // at y = 100 without an edge.
    TRIVERTEX band[2] = {{0, 0, 0x0800, 0x1C00, 0x3000, 0},
                         {width, 100, 0x0C00, 0x1100, 0x1800, 0}};
    GRADIENT_RECT band_rect{0, 1};
    GradientFill(dc, band, 2, &band_rect, 1, GRADIENT_FILL_RECT_V);

    // Logo: a hexagon with the brand's initial.
    const int cx = width - 52, cy = 42, radius = 24;
    POINT corners[6];
    for (int i = 0; i < 6; ++i) {
        // Corners lie 60 degrees apart, starting at -30, so the hexagon stands on a point. With
        // radius 24 the first corner is at (cx + 21, 30) and the third, at 90 degrees, at (cx,
        // 66).
        const double angle = (i * 60.0 - 30.0) * 3.14159265358979323846 / 180.0;
        corners[i].x = cx + static_cast<LONG>(std::lround(radius * std::cos(angle)));
        corners[i].y = cy + static_cast<LONG>(std::lround(radius * std::sin(angle)));
    }
    {
        const render::Pen pen = render::solid_pen(2, kAccentColour);
        const render::Brush fill = render::solid_brush(kAccentColour);
        // Declared after the pen and brush and so destroyed before them; GDI objects must not be
        // deleted while selected.
        const render::SelectedObject pen_in(dc, pen.get());
        const render::SelectedObject fill_in(dc, fill.get());
        Polygon(dc, corners, 6);
    }

    SetBkMode(dc, TRANSPARENT);
    const render::SelectedObject font_in(dc, logo_font_.get());
    SetTextColor(dc, kWindowColour);
    RECT letter{cx - 24, 32, cx + 24, 54};
    DrawTextW(dc, L"K", 1, &letter, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);

    // The logo begins at width - 73, so ending the text at width - 90 keeps it clear. The version
    // line may run on to width - 24 because it starts at y = 82, below the logo's lowest point at
    // 66.
    draw_line(dc, L"KeluDesk", large_font_.get(), kTextColour, RECT{24, 22, width - 90, 58});
    // Arabic first: read right to left, like every other text of the window.
    draw_line(dc, L"تحكم بعد فوري — Kelu Protocol", small_font_.get(), kAccentColour,
              RECT{24, 56, width - 90, 82}, DT_RTLREADING);
    const std::wstring version = L"v" + platform::to_wide(platform::kVersion) + L"  •  KeluWare";
    draw_line(dc, version.c_str(), small_font_.get(), kVersionColour,
              RECT{24, 82, width - 24, 104});

    // The 68 pixels left at the bottom keep the window colour, which the status line and the
    // buttons outside the panel use as background.
    RECT panel_area{16, 104, width - 12, height - 68};
    FillRect(dc, &panel_area, panel_brush_.get());
}

void SessionsTheme::paint_button(const DRAWITEMSTRUCT& d, bool primary, bool on_panel) const {
    // The corners outside the rounded face show what lies behind the button.
    FillRect(d.hDC, &d.rcItem, on_panel ? panel_brush_.get() : window_brush_.get());

    const bool pressed = (d.itemState & ODS_SELECTED) != 0;
    render::RoundedButton button;
    button.box = d.rcItem;
    button.fill = primary ? (pressed ? kAccentPressedColour : kAccentColour)
                          : (pressed ? kButtonPressedColour : kButtonColour);
    button.border = primary ? button.fill : kButtonBorderColour;
    button.text = primary ? kWindowColour : kTextColour;
    // Applied last, so a disabled button looks the same whether it is primary, pressed or neither.
    if (d.itemState & ODS_DISABLED) {
        button.fill = kDisabledFillColour;
        button.border = kDisabledFillColour;
        button.text = kDisabledTextColour;
    }
    button.corner = kButtonCorner;
    wchar_t label[256] = {};
    GetWindowTextW(d.hwndItem, label, 256);
    button.label = label;
    // WM_GETFONT returns null for a control that was never given a font; the body font then stands
    // in.
    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(d.hwndItem, WM_GETFONT, 0, 0));
    button.font = font ? font : body_font_.get();
    button.label_margin = kButtonLabelMargin;
    button.pressed = pressed;
    button.multiline = (GetWindowLongW(d.hwndItem, GWL_STYLE) & BS_MULTILINE) != 0;
    render::paint_rounded_button(d.hDC, button);
}

}  // namespace kelu::ui
