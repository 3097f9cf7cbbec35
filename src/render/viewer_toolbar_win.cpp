#include "render/viewer_toolbar_win.h"

namespace kelu::render {

namespace {

constexpr COLORREF kToolbarColour = RGB(24, 28, 32);
constexpr COLORREF kAccentColour = RGB(0, 180, 150);
constexpr COLORREF kButtonColour = RGB(42, 46, 52);
constexpr COLORREF kCloseColour = RGB(180, 52, 52);
constexpr COLORREF kTextColour = RGB(255, 255, 255);

HFONT make_font(int height) {
    return CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

// A toolbar button: a filled shape with its label centred on one line.
void draw_button(HDC dc, const ViewRect& box, COLORREF fill, const wchar_t* label, HFONT font) {
    if (box.width <= 0 || box.height <= 0) return;
    const RECT r{box.x, box.y, box.x + box.width, box.y + box.height};
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, fill);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    // RoundRect's right and bottom are exclusive like the hit rectangles.
    RoundRect(dc, r.left, r.top, r.right, r.bottom, 6, 6);
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    DeleteObject(pen);
    DeleteObject(brush);
    HGDIOBJ old_font = SelectObject(dc, font);
    RECT text = r;
    DrawTextW(dc, label, -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, old_font);
}

}  // namespace

void ViewerToolbar::create() {
    if (label_font_ == nullptr) label_font_ = make_font(14);
    if (sign_font_ == nullptr) sign_font_ = make_font(16);
}

void ViewerToolbar::release() {
    if (label_font_ != nullptr) DeleteObject(label_font_);
    if (sign_font_ != nullptr) DeleteObject(sign_font_);
    label_font_ = nullptr;
    sign_font_ = nullptr;
}

void ViewerToolbar::draw(HDC dc, int width, bool caption_buttons) const {
    RECT bar{0, 0, width, kToolbarHeight};
    HBRUSH bar_brush = CreateSolidBrush(kToolbarColour);
    FillRect(dc, &bar, bar_brush);
    DeleteObject(bar_brush);

    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kTextColour);
    const ToolbarLayout l = toolbar_layout(width, caption_buttons);
    draw_button(dc, l.actions, kAccentColour, L"Actions", label_font_);
    draw_button(dc, l.display, kAccentColour, L"Display", label_font_);
    draw_button(dc, l.minimize, kButtonColour, L"\u2014", label_font_);
    draw_button(dc, l.restore, kButtonColour, L"\u25A1", label_font_);
    draw_button(dc, l.close, kCloseColour, L"\u00D7", sign_font_);
    draw_button(dc, l.zoom_out, kButtonColour, L"-", sign_font_);
    draw_button(dc, l.zoom_in, kButtonColour, L"+", sign_font_);
}

}  // namespace kelu::render
