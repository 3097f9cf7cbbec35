/*
 * Paints the toolbar strip into the caller's device context: background first, then the buttons,
 * then the link figure in the space left between them. The boxes come from toolbar_layout, which
 * the window's toolbar_now also calls with the same width and caption flag, so both work from one
 * geometry. The two fonts are made by create and dropped by release; draw only borrows them.
 */
#include "render/viewer_toolbar_win.h"

#include "render/rounded_button_win.h"

namespace kelu::render {

namespace {

constexpr COLORREF kToolbarColour = RGB(24, 28, 32);
constexpr COLORREF kAccentColour = RGB(0, 180, 150);
constexpr COLORREF kButtonColour = RGB(42, 46, 52);
constexpr COLORREF kCloseColour = RGB(180, 52, 52);
constexpr COLORREF kTextColour = RGB(255, 255, 255);
constexpr COLORREF kFigureColour = RGB(200, 206, 212);

// A toolbar button: a filled shape without a border of another colour, its label on one line.
void draw_button(HDC dc, const ViewRect& box, COLORREF fill, const wchar_t* label, HFONT font) {
    RoundedButton button;
    button.box = RECT{box.x, box.y, box.x + box.width, box.y + box.height};
    button.fill = fill;
    button.border = fill;
    button.text = kTextColour;
    button.corner = 6;
    button.label = label;
    button.font = font;
    paint_rounded_button(dc, button);
}

}  // namespace

void ViewerToolbar::create() {
    // Existing fonts are kept, so calling create again is harmless, and after release it makes
    // them anew.
    if (!label_font_) label_font_ = make_font(14, FW_BOLD, L"Segoe UI");
    if (!sign_font_) sign_font_ = make_font(16, FW_BOLD, L"Segoe UI");
}

void ViewerToolbar::release() {
    label_font_.reset();
    sign_font_.reset();
}

void ViewerToolbar::draw(HDC dc, int width, bool caption_buttons,
                         const std::wstring& figure) const {
    const RECT bar{0, 0, width, kToolbarHeight};
    FillRect(dc, &bar, solid_brush(kToolbarColour).get());

    const ToolbarLayout l = toolbar_layout(width, caption_buttons);
    const HFONT label = label_font_.get(), sign = sign_font_.get();
    draw_button(dc, l.actions, kAccentColour, L"Actions", label);
    draw_button(dc, l.display, kAccentColour, L"Display", label);
    draw_button(dc, l.minimize, kButtonColour, L"\u2014", label);
    draw_button(dc, l.restore, kButtonColour, L"\u25A1", label);
    draw_button(dc, l.close, kCloseColour, L"\u00D7", sign);
    draw_button(dc, l.zoom_out, kButtonColour, L"-", sign);
    draw_button(dc, l.zoom_in, kButtonColour, L"+", sign);
    if (figure.empty()) return;
    // The figure gets the gap between Display and zoom-out, less 12 pixels each side: if Display
    // ends at 200 and zoom-out starts at 500, it runs from 212 to 488. A window too narrow for
    // that shows no figure.
    RECT text{l.display.x + l.display.width + 12, 0, l.zoom_out.x - 12, kToolbarHeight};
    if (text.right <= text.left) return;
    const int mode = SetBkMode(dc, TRANSPARENT);
    const COLORREF colour = SetTextColor(dc, kFigureColour);
    HGDIOBJ old = label ? SelectObject(dc, label) : nullptr;
    DrawTextW(dc, figure.c_str(), static_cast<int>(figure.size()), &text,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    // The back buffer's context outlives this paint, so its state is put back. A font still
    // selected there could not be deleted properly by release.
    if (old) SelectObject(dc, old);
    SetTextColor(dc, colour);
    SetBkMode(dc, mode);
}

}  // namespace kelu::render
