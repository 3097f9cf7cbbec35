// A synthetic desktop for tests and benchmarks: wallpaper gradient with grain, a window with a
// light title bar and toolbar over a white page of text-like strokes, a grey dialog with
// buttons, and a dark taskbar. Deterministic for a given size.
#pragma once

#include <algorithm>
#include <cstdint>

#include "host/screen_rect.h"
#include "media/picture.h"

namespace kelu::test {

struct DesktopLayout {
    host::Rect window;   // main window, outer box
    host::Rect title;    // its title bar (interface colour)
    host::Rect toolbar;  // its toolbar (interface colour, with icons)
    host::Rect page;     // white page with text
    host::Rect dialog;   // grey dialog
    host::Rect taskbar;  // dark bar at the bottom
};

// Boxes scale with the picture by integer division, while the bars keep fixed heights. At 1920 by
// 1080 the window is {192, 90, 1152, 756}, its page {192, 160, 1152, 686} and the dialog {1056,
// 324, 672, 324}, which overlaps the page. A height of 101 or less leaves the page no rows.
inline DesktopLayout desktop_layout(std::uint32_t w, std::uint32_t h) {
    DesktopLayout l;
    const int W = int(w), H = int(h);
    l.window = {W / 10, H / 12, W * 6 / 10, H * 7 / 10};
    l.title = {l.window.x, l.window.y, l.window.w, 30};
    l.toolbar = {l.window.x, l.window.y + 30, l.window.w, 40};
    l.page = {l.window.x, l.window.y + 70, l.window.w, l.window.h - 70};
    l.dialog = {W * 55 / 100, H * 30 / 100, W * 35 / 100, H * 30 / 100};
    l.taskbar = {0, H - 40, W, 40};
    return l;
}

inline media::ScreenFrame desktop_picture(std::uint32_t w, std::uint32_t h) {
    media::ScreenFrame f;
    f.width = w;
    f.height = h;
    f.stride = w * 4;
    f.pixels.assign(std::size_t{f.stride} * h, 0);
    const DesktopLayout l = desktop_layout(w, h);
    std::uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed; unsigned overflow wraps by definition, so
    // the sequence is the same everywhere. The top four bits, 0 to 15, are moved down by 8.
    auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 28) - 8;  // -8..7
    };
    // Clamps before narrowing, so grain cannot wrap a bright value round to a dark one. The
    // position is not checked and must lie in the picture.
    auto put = [&f](int x, int y, int b, int g, int r) {
        std::uint8_t* p = f.pixels.data() + std::size_t(y) * f.stride + std::size_t(x) * 4;
        p[0] = std::uint8_t(std::clamp(b, 0, 255));
        p[1] = std::uint8_t(std::clamp(g, 0, 255));
        p[2] = std::uint8_t(std::clamp(r, 0, 255));
        p[3] = 255;
    };
    // The right and bottom edges are outside, so boxes that touch, such as title and toolbar,
    // share no row.
    auto inside = [](const host::Rect& r, int x, int y) {
        return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
    };
    for (int y = 0; y < int(h); ++y) {
        for (int x = 0; x < int(w); ++x) {
            // Drawn for each pixel, though the wallpaper alone uses it: the grain at a place then
            // does not depend on how much of the picture the boxes cover.
            const int n = noise();
            // The order of the branches is the stacking order: taskbar over dialog over window
            // over wallpaper.
            if (inside(l.taskbar, x, y)) {
                const bool button = x % 60 > 8 && x % 60 < 48 && y > l.taskbar.y + 8 &&
                                    y < l.taskbar.y + 32 && x < 600;
                if (button)
                    put(x, y, 200, 120, 30);
                else
                    put(x, y, 48, 36, 32);
            } else if (inside(l.dialog, x, y)) {
                const int dx = x - l.dialog.x, dy = y - l.dialog.y;
                const bool button = dy > l.dialog.h - 50 && dy < l.dialog.h - 20 &&
                                    ((dx > l.dialog.w - 220 && dx < l.dialog.w - 130) ||
                                     (dx > l.dialog.w - 110 && dx < l.dialog.w - 20));
                // Two bands of text remain, rows 41 to 59 and 80 to 99, as dy / 20 must be 2 or 4.
                const bool text = dy > 40 && dy < 120 && dx > 20 && dx < l.dialog.w - 40 &&
                                  (dy / 20) % 2 == 0 && ((dx * 7 + dy * 3) % 11) < 4;
                if (button)
                    put(x, y, 215, 120, 0);
                else if (text)
                    put(x, y, 30, 30, 30);
                else
                    put(x, y, 232, 232, 232);
            } else if (inside(l.title, x, y)) {
                put(x, y, 235, 220, 200);
            } else if (inside(l.toolbar, x, y)) {
                const int dx = x - l.toolbar.x, dy = y - l.toolbar.y;
                // Icons of 24 by 24 pixels every 40, at most 15 of them as dx stays below 600.
                const bool icon = dy >= 8 && dy < 32 && dx % 40 >= 8 && dx % 40 < 32 && dx < 600;
                if (icon)
                    put(x, y, 40 + (dx / 40) * 10, 60 + dy * 2, 220 - (dx / 40) * 5);
                else
                    put(x, y, 240, 240, 240);
            } else if (inside(l.page, x, y)) {
                const int dx = x - l.page.x, dy = y - l.page.y;
                const bool line = dy % 24 >= 6 && dy % 24 < 18 && dx > 30 && dx < l.page.w - 30;
                // Strokes fill 12 rows in a line pitch of 24; the (dx / 9) % 6 test blanks 9
                // columns out of every 54, like gaps between words.
                const bool glyph =
                    line && ((dx * 13 + (dy % 24) * 5) % 17) < 6 && (dx / 9) % 6 != 0;
                if (glyph)
                    put(x, y, 20, 20, 20);
                else
                    put(x, y, 255, 255, 255);
            } else {
                // wallpaper: dark green diagonal gradient with grain
                const int t = (x * 255 / int(w) + y * 255 / int(h)) / 2;
                put(x, y, 60 + t / 4 + n, 100 + t / 3 + n, 50 + t / 5 + n);
            }
        }
    }
    return f;
}

}  // namespace kelu::test
