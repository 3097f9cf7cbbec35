/*
 * Turns a pointer position into a box of interface-coloured pixels by growing row by row from the
 * nearest coloured run, then fitting the box and adding a margin. find_seed and flood_region form
 * a second route, in which one picks a starting pixel and the other spreads through its connected
 * neighbours. The stages share no state: each takes the frame, checks it again and tests colours
 * through Pixels, so each can be called alone.
 */
#include "host/region_finder.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kelu::host {
namespace {

constexpr int kSeedRowReach = 56;     // rows searched above and below the pointer
constexpr int kSeedColumnReach = 96;  // how far a seed row's run may end from the pointer
constexpr int kRowSlack = 3;          // a row joins when its run overlaps within this
constexpr int kSeedRadius = 48;
constexpr int kMargin = 2;

// A view that borrows the frame's pixel memory, so the frame must outlive it and keep its buffer.
// Nothing here checks bounds; callers test x and y first.
class Pixels {
public:
    explicit Pixels(const ScreenFrame& f)
        : data_(f.pixels.data()), stride_(f.stride), w_(int(f.width)), h_(int(f.height)) {}
    int width() const { return w_; }
    int height() const { return h_; }
    const std::uint8_t* row(int y) const { return data_ + std::size_t(y) * stride_; }
    // Four bytes per pixel in blue, green, red order; the fourth is ignored. Taking the row
    // pointer lets a scan work out the row address once.
    bool ui(const std::uint8_t* row, int x) const {
        const std::uint8_t* p = row + std::size_t(x) * 4;
        return is_ui_colour(p[0], p[1], p[2]);
    }
    bool ui(int x, int y) const { return ui(row(y), x); }

private:
    const std::uint8_t* data_;
    std::size_t stride_;
    int w_;
    int h_;
};

bool usable(const ScreenFrame& f) { return !f.empty() && f.consistent(); }

}  // namespace

// The nearest run to `column` is the run holding it, else the closer of the run ending just
// left of it and the run starting just right of it (the left one on a tie). Searching outwards
// from the column finds it without scanning the whole row.
Span row_span(const ScreenFrame& frame, int row, int column) {
    if (!usable(frame) || row < 0 || row >= int(frame.height)) return {};
    const Pixels px(frame);
    const std::uint8_t* line = px.row(row);
    const int w = px.width();
    if (column >= 0 && column < w && px.ui(line, column)) {
        int lo = column;
        int hi = column;
        while (lo > 0 && px.ui(line, lo - 1)) --lo;
        while (hi + 1 < w && px.ui(line, hi + 1)) ++hi;
        return {lo, hi};
    }
    // The distance to the farther edge, so the search covers the whole row even from a column
    // outside it: column -50 in a width of 100 gives 149, which just reaches pixel 99.
    const long long reach =
        std::max<long long>(std::llabs(column) + 1, std::llabs(w - 1LL - column));
    for (long long d = 1; d <= reach; ++d) {
        const long long left = column - d;
        if (left >= 0 && left < w && px.ui(line, int(left))) {
            int lo = int(left);
            while (lo > 0 && px.ui(line, lo - 1)) --lo;
            // The hit is the run's right end, since everything between it and the column has
            // already failed the test; only the left end is left to find.
            return {lo, int(left)};
        }
        const long long right = column + d;
        if (right >= 0 && right < w && px.ui(line, int(right))) {
            int hi = int(right);
            while (hi + 1 < w && px.ui(line, hi + 1)) ++hi;
            return {int(right), hi};
        }
    }
    return {};
}

Rect grow_rows(const ScreenFrame& frame, int x, int y) {
    if (!usable(frame)) return {};
    const int h = int(frame.height);
    Span span;
    int seed_row = -1;
    // k runs from 0 to 112, which covers the pointer's row and 56 rows on either side, nearest
    // first. The loop ends at the first row that qualifies.
    for (int k = 0; k <= 2 * kSeedRowReach && seed_row < 0; ++k) {
        // y, y - 1, y + 1, y - 2, y + 2, ...
        const int row = (k % 2 == 1) ? y - (k + 1) / 2 : y + k / 2;
        if (row < 0 || row >= h) continue;
        const Span s = row_span(frame, row, x);
        if (s.empty()) continue;
        const bool holds = s.lo <= x && x <= s.hi;
        const int dist = std::min(std::abs(x - s.lo), std::abs(x - s.hi));
        // A run holding x qualifies however far away its ends are: with x = 960 in a run 0 to
        // 1919, the distance alone would reject it.
        if (holds || dist <= kSeedColumnReach) {
            span = s;
            seed_row = row;
        }
    }
    if (seed_row < 0) return {};

    int lo = span.lo;
    int hi = span.hi;
    int top = seed_row;
    int bottom = seed_row;
    // Compares with the box's whole width so far, not just the previous row. With lo = 100 and hi
    // = 200, a run starting at 203 joins and one starting at 204 does not.
    auto joins = [&](const Span& s) {
        return !s.empty() && s.lo <= hi + kRowSlack && s.hi >= lo - kRowSlack;
    };
    // Only the run nearest x is considered in each row, and the first row that does not join ends
    // this direction. Any widening gained here carries over into the downward pass.
    for (int row = seed_row - 1; row >= 0; --row) {
        const Span s = row_span(frame, row, x);
        if (!joins(s)) break;
        lo = std::min(lo, s.lo);
        hi = std::max(hi, s.hi);
        top = row;
    }
    for (int row = seed_row + 1; row < h; ++row) {
        const Span s = row_span(frame, row, x);
        if (!joins(s)) break;
        lo = std::min(lo, s.lo);
        hi = std::max(hi, s.hi);
        bottom = row;
    }
    return {lo, top, std::max(hi - lo + 1, 1), std::max(bottom - top + 1, 1)};
}

// seed is written only when the result is true.
bool find_seed(const ScreenFrame& frame, int x, int y, Point& seed) {
    if (!usable(frame)) return false;
    const Pixels px(frame);
    const int w = px.width();
    const int h = px.height();
    if (x >= 0 && x < w && y >= 0 && y < h && px.ui(x, y)) {
        seed = {x, y};
        return true;
    }
    for (int r = 1; r <= kSeedRadius; ++r) {
        // Points within radius r - 1 were already looked at and found wanting; skipping them
        // keeps the order of first discovery unchanged.
        const int inner = (r - 1) * (r - 1);
        // Each ring holds distances above r - 1 and up to r, scanned top to bottom, then left to
        // right. Within a ring the first hit wins, even if a later one is slightly nearer: at r =
        // 2, offset (0, -2) comes before (-1, -1).
        for (int dy = -r; dy <= r; ++dy) {
            const int py = y + dy;
            if (py < 0 || py >= h) continue;
            const std::uint8_t* line = px.row(py);
            for (int dx = -r; dx <= r; ++dx) {
                const int d2 = dx * dx + dy * dy;
                if (d2 > r * r || d2 <= inner) continue;
                const int qx = x + dx;
                if (qx < 0 || qx >= w) continue;
                if (px.ui(line, qx)) {
                    seed = {qx, py};
                    return true;
                }
            }
        }
    }
    return false;
}

Rect flood_region(const ScreenFrame& frame, Point seed) {
    if (!usable(frame)) return {};
    const Pixels px(frame);
    const int w = px.width();
    const int h = px.height();
    if (seed.x < 0 || seed.x >= w || seed.y < 0 || seed.y >= h) return {};
    std::vector<std::uint8_t> visited(std::size_t(w) * h, 0);
    std::vector<std::uint32_t> queue;
    queue.reserve(4096);
    // Packs a position into one number: with w = 1920, (5, 2) becomes 3845, and the loop below
    // gets 5 and 2 back by remainder and division.
    auto at = [w](int x, int y) { return std::uint32_t(y) * std::uint32_t(w) + std::uint32_t(x); };
    // The seed goes in without a colour test, so a seed inside the frame gives at least a 1 by 1
    // box.
    visited[at(seed.x, seed.y)] = 1;
    queue.push_back(at(seed.x, seed.y));
    int x0 = seed.x, x1 = seed.x, y0 = seed.y, y1 = seed.y;
    auto enter = [&](int x, int y) {
        const std::uint32_t i = at(x, y);
        if (visited[i] || !px.ui(x, y)) return;
        // Marked when queued, not when taken out, so a pixel enters the queue at most once and the
        // queue cannot outgrow the frame.
        visited[i] = 1;
        queue.push_back(i);
    };
    // Goes by index because enter appends to the vector while it is being walked, and a
    // reallocation would invalidate iterators.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        const int x = int(queue[head] % std::uint32_t(w));
        const int y = int(queue[head] / std::uint32_t(w));
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
        // Only the four side neighbours are followed; areas touching just at a corner stay
        // separate.
        if (x > 0) enter(x - 1, y);
        if (x + 1 < w) enter(x + 1, y);
        if (y > 0) enter(x, y - 1);
        if (y + 1 < h) enter(x, y + 1);
    }
    return {x0, y0, std::max(x1 - x0 + 1, 1), std::max(y1 - y0 + 1, 1)};
}

Rect tighten_region(const ScreenFrame& frame, Rect r) {
    if (!usable(frame)) return r;
    const Pixels px(frame);
    const int cx0 = std::max(r.x, 0);
    const int cy0 = std::max(r.y, 0);
    // The sum is made in 64 bits so that a large x + w cannot overflow before it is cut to the
    // frame.
    const int cx1 = int(std::min<long long>(static_cast<long long>(r.x) + r.w, px.width()));
    const int cy1 = int(std::min<long long>(static_cast<long long>(r.y) + r.h, px.height()));
    // Starting values that the first coloured pixel replaces; y0 = -1 also means that none has
    // been found yet.
    int x0 = cx1, x1 = cx0 - 1, y0 = -1, y1 = -1;
    for (int y = cy0; y < cy1; ++y) {
        const std::uint8_t* line = px.row(y);
        int first = -1;
        for (int x = cx0; x < cx1; ++x) {
            if (px.ui(line, x)) {
                first = x;
                break;
            }
        }
        if (first < 0) continue;
        if (y0 < 0) y0 = y;
        y1 = y;
        x0 = std::min(x0, first);
        // Only a pixel right of what is known can widen the box.
        for (int x = cx1 - 1; x > x1 && x >= first; --x) {
            if (px.ui(line, x)) {
                x1 = x;
                break;
            }
        }
        x1 = std::max(x1, first);
    }
    // Without a coloured pixel the caller's rectangle comes back as it was given, not cut to the
    // frame.
    if (y0 < 0) return r;
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

Rect find_ui_region(const ScreenFrame& frame, int x, int y) {
    if (!usable(frame)) return {};
    const int w = int(frame.width);
    const int h = int(frame.height);
    // A pointer outside the frame counts as being on the nearest edge pixel. std::clamp needs w
    // and h of at least 1, so the frame check has to come first.
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    const Rect rows = grow_rows(frame, x, y);
    Rect r = rows;
    if (r.empty()) {
        Point seed;
        if (find_seed(frame, x, y, seed)) r = flood_region(frame, seed);
    }
    if (r.empty()) return {};
    // An oversized flood is dropped; the row-grown result (computed the same way) stands.
    if (std::int64_t{r.w} * r.h > std::int64_t{w} * h * 45 / 100) {
        r = rows;
        if (r.empty()) return {};
    }
    r = tighten_region(frame, r);
    // Away from the edges, x = 100 and w = 50 become 98 and 54. The right and bottom ends are cut
    // at the frame size.
    const int nx = std::max(r.x - kMargin, 0);
    const int ny = std::max(r.y - kMargin, 0);
    const int nw = std::max(std::min(nx + r.w + 2 * kMargin, w) - nx, 1);
    const int nh = std::max(std::min(ny + r.h + 2 * kMargin, h) - ny, 1);
    return {nx, ny, nw, nh};
}

}  // namespace kelu::host
