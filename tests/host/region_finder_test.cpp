#include <gtest/gtest.h>

#include <random>

#include "host/desktop_picture.h"
#include "host/region_finder.h"

using namespace kelu::host;

namespace {

constexpr std::uint8_t kWhite[3] = {255, 255, 255};
constexpr std::uint8_t kGrey[3] = {240, 240, 240};  // interface colour
constexpr std::uint8_t kDark[3] = {40, 40, 40};

ScreenFrame filled(int w, int h, const std::uint8_t* bgr) {
    ScreenFrame f;
    f.width = std::uint32_t(w);
    f.height = std::uint32_t(h);
    f.stride = f.width * 4;
    f.pixels.resize(std::size_t{f.stride} * f.height);
    for (std::size_t i = 0; i < f.pixels.size(); i += 4) {
        f.pixels[i] = bgr[0];
        f.pixels[i + 1] = bgr[1];
        f.pixels[i + 2] = bgr[2];
        f.pixels[i + 3] = 255;
    }
    return f;
}

void paint(ScreenFrame& f, Rect r, const std::uint8_t* bgr) {
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
            std::uint8_t* p = f.pixels.data() + std::size_t(y) * f.stride + std::size_t(x) * 4;
            p[0] = bgr[0];
            p[1] = bgr[1];
            p[2] = bgr[2];
        }
    }
}

// The nearest-run rule exactly as stated: scan all runs, keep the smallest distance.
Span reference_row_span(const ScreenFrame& f, int row, int column) {
    if (row < 0 || row >= int(f.height)) return {};
    Span best;
    long long best_d = -1;
    const int w = int(f.width);
    for (int x = 0; x < w;) {
        const std::uint8_t* p = f.pixels.data() + std::size_t(row) * f.stride + std::size_t(x) * 4;
        if (!is_ui_colour(p[0], p[1], p[2])) {
            ++x;
            continue;
        }
        int end = x;
        while (end + 1 < w) {
            const std::uint8_t* q = p + std::size_t(end + 1 - x) * 4;
            if (!is_ui_colour(q[0], q[1], q[2])) break;
            ++end;
        }
        const long long d = (x <= column && column <= end)
                                ? 0
                                : std::min(std::llabs(column - x), std::llabs(column - end));
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = {x, end};
        }
        x = end + 1;
    }
    return best;
}

}  // namespace

TEST(IsUiColour, Examples) {
    struct Case {
        int b, g, r;
        bool ui;
    };
    for (const Case& c :
         {Case{240, 240, 240, true}, Case{255, 255, 255, false}, Case{215, 120, 0, true},
          Case{0, 0, 255, false}, Case{200, 200, 200, true}, Case{100, 100, 100, false},
          Case{248, 248, 248, false}, Case{247, 248, 248, true}, Case{150, 130, 100, true},
          Case{187, 187, 187, false}}) {
        EXPECT_EQ(is_ui_colour(c.b, c.g, c.r), c.ui) << c.b << "," << c.g << "," << c.r;
    }
}

TEST(RowSpan, PicksTheNearestRunLeftmostOnTies) {
    std::mt19937 rng(42);
    ScreenFrame f = filled(97, 40, kWhite);
    // Random runs of interface and non-interface pixels, sparse to dense.
    for (int y = 0; y < 40; ++y) {
        const unsigned density = 2 + unsigned(y % 8);
        for (int x = 0; x < 97; ++x) {
            if (rng() % density == 0) paint(f, {x, y, 1 + int(rng() % 6), 1}, kGrey);
            x += int(rng() % 4);
        }
    }
    paint(f, {0, 39, 97, 1}, kWhite);  // one row with no run at all
    for (int y = -1; y <= 40; ++y) {
        for (int column = -3; column <= 100; ++column) {
            ASSERT_EQ(row_span(f, y, column), reference_row_span(f, y, column))
                << "row " << y << " column " << column;
        }
    }
    // Equal distance on both sides goes to the left run.
    ScreenFrame tie = filled(20, 1, kWhite);
    paint(tie, {2, 0, 3, 1}, kGrey);   // run 2..4
    paint(tie, {10, 0, 3, 1}, kGrey);  // run 10..12, column 7 is 3 from each
    EXPECT_EQ(row_span(tie, 0, 7), (Span{2, 4}));
}

TEST(GrowRows, JoinsOverlappingRowsWithinThreePixels) {
    ScreenFrame f = filled(400, 200, kWhite);
    paint(f, {100, 50, 100, 20}, kGrey);  // block at rows 50..69, columns 100..199
    paint(f, {202, 70, 50, 10}, kGrey);   // starts 3 past the block's last column: joins
    paint(f, {255, 80, 50, 10}, kGrey);   // starts 4 past the grown box (..251): does not
    EXPECT_EQ(grow_rows(f, 150, 60), (Rect{100, 50, 152, 30}));
    // The seed row may lie up to 56 rows from the pointer.
    EXPECT_EQ(grow_rows(f, 150, 20), (Rect{100, 50, 152, 30}));
    EXPECT_EQ(grow_rows(f, 150, 135), (Rect{100, 50, 152, 30}));  // row 79 is 56 above
    EXPECT_TRUE(grow_rows(f, 150, 136).empty());                  // 57 rows: out of reach
    // ... and its run must end within 96 columns of the pointer.
    EXPECT_EQ(grow_rows(f, 4, 60), (Rect{100, 50, 152, 30}));
    EXPECT_TRUE(grow_rows(f, 3, 60).empty());
}

TEST(FindSeed, SearchesRingsTopRowFirst) {
    ScreenFrame f = filled(100, 100, kWhite);
    paint(f, {53, 50, 1, 1}, kGrey);  // radius 3, to the right
    paint(f, {50, 47, 1, 1}, kGrey);  // radius 3, above: found first (dy runs from -r)
    Point seed;
    ASSERT_TRUE(find_seed(f, 50, 50, seed));
    EXPECT_EQ(seed, (Point{50, 47}));
    paint(f, {51, 51, 1, 1}, kGrey);  // radius 2 beats both
    ASSERT_TRUE(find_seed(f, 50, 50, seed));
    EXPECT_EQ(seed, (Point{51, 51}));

    ScreenFrame far = filled(200, 200, kWhite);
    paint(far, {100 + 34, 100 + 34, 1, 1}, kGrey);  // 48.08 away: outside the disc
    EXPECT_FALSE(find_seed(far, 100, 100, seed));
    paint(far, {100 + 48, 100, 1, 1}, kGrey);
    ASSERT_TRUE(find_seed(far, 100, 100, seed));
    EXPECT_EQ(seed, (Point{148, 100}));
    EXPECT_TRUE(find_seed(far, 5, 5, seed) == false);  // edge of the frame, nothing near
}

TEST(FloodRegion, BoundingBoxOfTheFourConnectedArea) {
    ScreenFrame f = filled(60, 60, kWhite);
    paint(f, {10, 10, 20, 3}, kGrey);  // an L: bar ...
    paint(f, {10, 10, 3, 30}, kGrey);  // ... and leg
    paint(f, {30, 13, 5, 5}, kGrey);   // touches the bar only diagonally: not entered
    EXPECT_EQ(flood_region(f, {11, 30}), (Rect{10, 10, 20, 30}));
    EXPECT_EQ(flood_region(f, {32, 15}), (Rect{30, 13, 5, 5}));
}

TEST(TightenRegion, ShrinksToInterfacePixelsOrKeepsTheBox) {
    ScreenFrame f = filled(50, 50, kWhite);
    paint(f, {12, 20, 5, 2}, kGrey);
    paint(f, {30, 25, 1, 4}, kGrey);
    EXPECT_EQ(tighten_region(f, {0, 0, 50, 50}), (Rect{12, 20, 19, 9}));
    EXPECT_EQ(tighten_region(f, {-10, -10, 100, 100}), (Rect{12, 20, 19, 9}));
    EXPECT_EQ(tighten_region(f, {0, 0, 10, 10}), (Rect{0, 0, 10, 10}));
}

TEST(FindUiRegion, ToolbarWithMarginAndClampedPointer) {
    ScreenFrame f = filled(640, 480, kWhite);
    paint(f, {100, 50, 300, 40}, kGrey);
    paint(f, {150, 60, 20, 20}, kDark);  // an icon under the pointer
    EXPECT_EQ(find_ui_region(f, 160, 70), (Rect{98, 48, 304, 44}));
    EXPECT_EQ(find_ui_region(f, 250, 100), (Rect{98, 48, 304, 44}));  // just below it
    EXPECT_EQ(find_ui_region(f, 600, 400), (Rect{}));                 // nothing near

    ScreenFrame corner = filled(200, 100, kWhite);
    paint(corner, {0, 0, 30, 10}, kGrey);
    // Clipped at 0 on the left, the 4-pixel margin widens the right side instead.
    EXPECT_EQ(find_ui_region(corner, -50, -50), (Rect{0, 0, 34, 14}));
    paint(corner, {185, 95, 15, 5}, kGrey);
    EXPECT_EQ(find_ui_region(corner, 5000, 5000), (Rect{183, 93, 17, 7}));
    EXPECT_EQ(find_ui_region(ScreenFrame{}, 1, 1), (Rect{}));
}

TEST(FindUiRegion, AnAllInterfaceScreenIsKeptWhole) {
    // The row-grown result is not subject to the size limit (only a flood result is).
    const ScreenFrame f = filled(120, 80, kGrey);
    EXPECT_EQ(find_ui_region(f, 60, 40), (Rect{0, 0, 120, 80}));
}

TEST(FindUiRegion, DesktopToolbarSeed) {
    const ScreenFrame f = kelu::test::desktop_picture(1280, 720);
    const auto l = kelu::test::desktop_layout(1280, 720);
    // Title bar and toolbar are both interface-coloured and adjacent: one region.
    const Rect r = find_ui_region(f, l.toolbar.x + 50, l.toolbar.y + 20);
    EXPECT_EQ(r, (Rect{l.title.x - 2, l.title.y - 2, l.title.w + 4, 70 + 4}));
    // The grey dialog, pointer on one of its buttons.
    const Rect d = find_ui_region(f, l.dialog.x + l.dialog.w - 60, l.dialog.y + l.dialog.h - 35);
    EXPECT_EQ(d, (Rect{l.dialog.x - 2, l.dialog.y - 2, l.dialog.w + 4, l.dialog.h + 4}));
}
