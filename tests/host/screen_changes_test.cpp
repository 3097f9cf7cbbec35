// Finding what changed between two grabs, and choosing the relay frame that carries it.
#include <gtest/gtest.h>

#include <vector>

#include "host/desktop_picture.h"
#include "host/screen_changes.h"

using namespace kelu::host;

namespace {

// Sets only the second of the pixel's four bytes, so a comparison that skipped that channel would
// miss the change.
void paint(ScreenFrame& f, int x, int y, std::uint8_t value) {
    f.pixels[std::size_t(y) * f.stride + std::size_t(x) * 4 + 1] = value;
}

}  // namespace

// The expected boxes are made of whole 64-pixel tiles, clipped to the picture. At 300x200 the last
// tile starts at (256, 192) and keeps only 44x8 pixels. The two distant pixels lie in tiles
// starting at (64, 0) and (192, 128), so the joint box runs to (256, 192) and is 192x192.
TEST(ChangedBox, CoversTheTilesOfEveryChangedPixel) {
    const ScreenFrame before = kelu::test::desktop_picture(300, 200);
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> pixels;
        Rect want;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one pixel in the first tile", {{0, 0}}, {0, 0, 64, 64}},
        {"last row and column: the partial corner tile", {{299, 199}}, {256, 192, 44, 8}},
        {"two distant pixels: one box over both", {{70, 10}, {200, 150}}, {64, 0, 192, 192}},
        {"a tile's last pixel", {{127, 127}}, {64, 64, 64, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenFrame now = before;
        // XOR with a nonzero value changes the byte whatever the desktop picture holds there, so
        // no case can pass or fail by a chance match.
        for (auto [x, y] : c.pixels)
            paint(now, x, y,
                  std::uint8_t(now.pixels[std::size_t(y) * now.stride + x * 4 + 1] ^ 0x55));
        EXPECT_EQ(changed_box(before, now), c.want);
    }
}

TEST(ChangedBox, ANewSizeOrNoEarlierPictureIsAWholeChange) {
    const ScreenFrame now = kelu::test::desktop_picture(130, 70);
    EXPECT_EQ(changed_box(ScreenFrame{}, now), (Rect{0, 0, 130, 70}));
    EXPECT_EQ(changed_box(kelu::test::desktop_picture(130, 71), now), (Rect{0, 0, 130, 70}));
    // Rows wider than the picture (a stride with padding) are compared only where pixels are.
    ScreenFrame padded = now;
    // Row 1 now starts at byte 536 instead of 520, so comparing the two buffers as one flat run of
    // bytes would report changes that are not there.
    padded.stride = now.stride + 16;
    padded.pixels.assign(std::size_t(padded.stride) * now.height, 0);
    for (std::uint32_t y = 0; y < now.height; ++y)
        std::copy_n(now.pixels.begin() + std::size_t(y) * now.stride, now.stride,
                    padded.pixels.begin() + std::size_t(y) * padded.stride);
    EXPECT_TRUE(changed_box(padded, now).empty());
}

// The expected boxes round outwards, add one pixel on each side and stop at the frame's edge. In
// the second case x = 640 maps to 426.67, giving 426 and then 425; the right edge 704 maps to
// 469.33, giving 470 and then 471, hence a width of 46. An empty box stays empty and gains no
// margin.
TEST(ScaleBox, MapsGrabCoordinatesToTheSentFrameWithAMargin) {
    struct Case {
        Rect r;
        int gw, gh, fw, fh;
        Rect want;
    };
    const Case cases[] = {
        {{0, 0, 64, 64}, 1920, 1080, 1920, 1080, {0, 0, 65, 65}},
        {{640, 320, 64, 64}, 1920, 1080, 1280, 720, {425, 212, 46, 45}},
        {{1856, 1024, 64, 56}, 1920, 1080, 960, 540, {927, 511, 33, 29}},
        {{0, 0, 0, 0}, 1920, 1080, 960, 540, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.want.x));
        EXPECT_EQ(scale_box(c.r, c.gw, c.gh, c.fw, c.fh), c.want);
    }
}

TEST(PlanRelayFrame, RegionUntilFortyPercentThenFull) {
    struct Case {
        const char* what;
        bool forced, have_full, changed_now;
        Rect since_full;
        RelayFrameKind want;
    };
    const int W = 1000, H = 500;  // 40 % = 200 000 pixels
    // Full wins when forced or when no full frame exists, even if nothing changed. A still screen
    // sends nothing although since_full is not empty. The limit itself still counts as a region:
    // 400 x 500 is 200 000 pixels, 401 x 500 is 200 500.
    const Case cases[] = {
        {"forced", true, true, false, {}, RelayFrameKind::Full},
        {"no full frame yet", false, false, false, {}, RelayFrameKind::Full},
        {"still screen", false, true, false, {10, 10, 20, 20}, RelayFrameKind::None},
        {"small change", false, true, true, {10, 10, 20, 20}, RelayFrameKind::Region},
        {"exactly 40 %", false, true, true, {0, 0, 400, 500}, RelayFrameKind::Region},
        {"just over 40 %", false, true, true, {0, 0, 401, 500}, RelayFrameKind::Full},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RelayFramePlan p =
            plan_relay_frame(c.forced, c.have_full, c.changed_now, c.since_full, W, H);
        EXPECT_EQ(p.kind, c.want);
        if (p.kind == RelayFrameKind::Region) {
            // The region holds everything changed since the last full frame, not just the latest
            // change.
            EXPECT_EQ(p.region, c.since_full);
        }
    }
}

// An empty box must not count as a point at the origin, or the second case would give {0, 0, 4,
// 6}. Boxes that do not touch are still joined with the gap between them: the right edge is
// max(10, 25) and the bottom max(10, 35).
TEST(BoxUnion, GrowsOverBothAndIgnoresEmptySides) {
    EXPECT_EQ(box_union({}, {}), Rect{});
    EXPECT_EQ(box_union({}, {1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(box_union({1, 2, 3, 4}, {}), (Rect{1, 2, 3, 4}));
    EXPECT_EQ(box_union({0, 0, 10, 10}, {20, 5, 5, 30}), (Rect{0, 0, 25, 35}));
}
