// The one painter of the programs' rounded push buttons (the viewer's toolbar and the sessions
// screen): a filled rounded face with a one-pixel border and its label centred on it. Whoever
// paints owns the device context; the painter leaves the context's objects as it found them but
// sets its text colour and transparent background mode.
#pragma once

#include <windows.h>

namespace kelu::render {

struct RoundedButton {
    RECT box{};  // right and bottom exclusive, like the hit rectangles
    COLORREF fill = 0;
    COLORREF border = 0;
    COLORREF text = 0;
    int corner = 8;  // width and height of the ellipse that rounds the corners
    const wchar_t* label = L"";
    HFONT font = nullptr;  // null: the font the context has
    // Room kept free on the left and right of the label.
    int label_margin = 0;
    // Pressed: the label sits one pixel lower, as if pushed in.
    bool pressed = false;
    // Several lines, broken at words and centred as a block; else one line.
    bool multiline = false;
};

// Paints nothing for an empty box.
void paint_rounded_button(HDC dc, const RoundedButton& button);

}  // namespace kelu::render
