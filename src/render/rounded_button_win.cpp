/*
 * Paints a button in two layers, the face first and the label over it, with scoped guards putting
 * back the brush, pen and font the context had.
 */
#include "render/rounded_button_win.h"

#include <algorithm>

#include "render/gdi_objects_win.h"

namespace kelu::render {

void paint_rounded_button(HDC dc, const RoundedButton& b) {
    RECT box = b.box;
    if (box.right <= box.left || box.bottom <= box.top) return;
    {
        const Brush brush = solid_brush(b.fill);
        const Pen pen = solid_pen(1, b.border);
        // The guards are declared after the brush and pen, so they are destroyed first: both
        // objects are out of the context before they are deleted.
        const SelectedObject brush_in(dc, brush.get());
        const SelectedObject pen_in(dc, pen.get());
        RoundRect(dc, box.left, box.top, box.right, box.bottom, b.corner, b.corner);
    }
    const SelectedObject font_in(dc, b.font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, b.text);
    if (b.pressed) OffsetRect(&box, 0, 1);
    InflateRect(&box, -b.label_margin, 0);
    if (b.multiline) {
        RECT measure = box;
        const int height =
            DrawTextW(dc, b.label, -1, &measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
        // DT_CALCRECT only measured the text, in a copy because it rewrites the rectangle. A block
        // 30 high in a box of 50 moves down by 10; one taller than the box starts at its top.
        box.top += std::max(0, (static_cast<int>(box.bottom - box.top) - height) / 2);
        DrawTextW(dc, b.label, -1, &box, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    } else {
        DrawTextW(dc, b.label, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

}  // namespace kelu::render
