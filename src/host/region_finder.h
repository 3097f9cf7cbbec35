// Finds the rectangle of interface-coloured pixels (light greys and blues: toolbars, menus,
// dialogs) around a pointer position, so the host can send just that part of the screen.
#pragma once

#include <cstdint>

#include "media/picture.h"

namespace kelu::host {

using media::ScreenFrame;

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// A horizontal run of interface pixels [lo, hi]; empty when hi < lo.
struct Span {
    int lo = 0;
    int hi = -1;
    bool empty() const { return hi < lo; }
    friend bool operator==(const Span&, const Span&) = default;
};

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

inline bool is_ui_colour(int b, int g, int r) {
    if (b >= 248 && g >= 248 && r >= 248) return false;  // pure white pages are content
    const int hi = b > g ? (b > r ? b : r) : (g > r ? g : r);
    const int lo = b < g ? (b < r ? b : r) : (g < r ? g : r);
    const int avg = (b + g + r) / 3;
    if (b >= 205 && g >= 175 && r >= 130 && b >= r) return true;
    if (b >= 170 && g >= 95 && r <= 130 && b > g && b > r) return true;
    if (b >= 145 && g >= 125 && r <= 110 && b >= g) return true;
    if (b >= 230 && g >= 215 && r >= 190) return true;
    if (b >= 216 && g >= 210 && r >= 204 && b - r >= 0 && b - r <= 38) return true;
    if (b >= 198 && g >= 192 && r >= 186 && b >= g && g >= r && b - r <= 32) return true;
    if (b >= 224 && g >= 224 && r >= 224 && r <= 252 && hi - lo <= 14) return true;
    if (avg >= 188 && avg <= 246 && hi - lo <= 30 && b >= r) return true;
    return false;
}

// The pieces of the finder, exposed for tests and the benchmark. Coordinates are frame
// pixels; the frame must be consistent (see ScreenFrame).
Span row_span(const ScreenFrame& frame, int row, int column);
Rect grow_rows(const ScreenFrame& frame, int x, int y);
bool find_seed(const ScreenFrame& frame, int x, int y, Point& seed);
Rect flood_region(const ScreenFrame& frame, Point seed);
Rect tighten_region(const ScreenFrame& frame, Rect r);

// The interface rectangle around (x, y) with a 2-pixel margin; all zero when there is none.
Rect find_ui_region(const ScreenFrame& frame, int x, int y);

}  // namespace kelu::host
