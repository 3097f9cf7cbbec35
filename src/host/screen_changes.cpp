/*
 * Finds the part of the screen that changed and decides how much of it to send. changed_box
 * compares two grabs, scale_box carries the result into a scaled frame's coordinates, box_union
 * merges boxes, and plan_relay_frame picks no frame, a region or a full frame. The functions keep
 * no state, so the previous grab and the box gathered since the last full frame come from the
 * caller.
 */
#include "host/screen_changes.h"

#include <algorithm>
#include <cstring>

namespace kelu::host {

namespace {

bool tile_differs(const ScreenFrame& a, const ScreenFrame& b, int x, int y, int w, int h) {
    const std::size_t bytes = std::size_t(w) * 4;
    const std::size_t sa = a.row_bytes(), sb = b.row_bytes();
    // Each frame advances by its own stride, so row padding is not compared and the two strides
    // may differ. The tile must lie inside both pictures.
    const std::uint8_t* pa = a.pixels.data() + std::size_t(y) * sa + std::size_t(x) * 4;
    const std::uint8_t* pb = b.pixels.data() + std::size_t(y) * sb + std::size_t(x) * 4;
    for (int row = 0; row < h; ++row, pa += sa, pb += sb) {
        if (std::memcmp(pa, pb, bytes) != 0) return true;
    }
    return false;
}

}  // namespace

Rect changed_box(const ScreenFrame& before, const ScreenFrame& now, int tile) {
    if (now.empty() || !now.consistent()) return {};
    const int W = int(now.width), H = int(now.height);
    if (before.empty() || !before.consistent() || before.width != now.width ||
        before.height != now.height) {
        // Without a comparable earlier picture everything counts as changed.
        return {0, 0, W, H};
    }
    if (tile <= 0) tile = kChangeTile;
    // The box starts inside out, so the first differing tile sets all four edges and the skip test
    // below cannot hold before that.
    int x0 = W, y0 = H, x1 = 0, y1 = 0;
    for (int ty = 0; ty < H; ty += tile) {
        // Edge tiles are cut to the picture: at height 1080 with tiles of 64, the 17th row is 56
        // high.
        const int th = std::min(tile, H - ty);
        for (int tx = 0; tx < W; tx += tile) {
            const int tw = std::min(tile, W - tx);
            // Tiles already inside the box cannot grow it.
            if (tx >= x0 && tx + tw <= x1 && ty >= y0 && ty + th <= y1) continue;
            if (!tile_differs(before, now, tx, ty, tw, th)) continue;
            x0 = std::min(x0, tx);
            y0 = std::min(y0, ty);
            x1 = std::max(x1, tx + tw);
            y1 = std::max(y1, ty + th);
        }
    }
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect scale_box(const Rect& r, int grab_w, int grab_h, int frame_w, int frame_h) {
    if (r.empty() || grab_w <= 0 || grab_h <= 0 || frame_w <= 0 || frame_h <= 0) return {};
    // Left and top round down, right and bottom round up, then each moves out by one pixel. From
    // 1920 to 1280 wide, x 64 to 128 becomes 41 to 87. The products need 64 bits.
    const long long x0 = (long long)r.x * frame_w / grab_w - 1;
    const long long y0 = (long long)r.y * frame_h / grab_h - 1;
    const long long x1 = ((long long)(r.x + r.w) * frame_w + grab_w - 1) / grab_w + 1;
    const long long y1 = ((long long)(r.y + r.h) * frame_h + grab_h - 1) / grab_h + 1;
    const int cx0 = int(std::max(0LL, x0)), cy0 = int(std::max(0LL, y0));
    const int cx1 = int(std::min<long long>(frame_w, x1)),
              cy1 = int(std::min<long long>(frame_h, y1));
    if (cx1 <= cx0 || cy1 <= cy0) return {};
    return {cx0, cy0, cx1 - cx0, cy1 - cy0};
}

Rect box_union(const Rect& a, const Rect& b) {
    // Two empty boxes give the all-zero one, so stray coordinates are not passed on.
    if (a.empty()) return b.empty() ? Rect{} : b;
    if (b.empty()) return a;
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

RelayFramePlan plan_relay_frame(bool forced, bool have_full, bool changed_now,
                                const Rect& changed_since_full, int frame_w, int frame_h) {
    if (forced || !have_full) return {RelayFrameKind::Full, {}};
    // Older changes alone send nothing; they stay in the box until something changes again.
    if (!changed_now || changed_since_full.empty()) return {};
    const long long area = (long long)changed_since_full.w * changed_since_full.h;
    // Multiplying instead of dividing keeps the comparison exact. In a 1280x720 frame a 640x576
    // box is exactly 40 percent and still goes as a region.
    if (area * 100 > (long long)frame_w * frame_h * kFullFramePercent)
        return {RelayFrameKind::Full, {}};
    return {RelayFrameKind::Region, changed_since_full};
}

}  // namespace kelu::host
