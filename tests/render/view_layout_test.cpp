/*
 * Checks the geometry of showing a remote picture in a window. A view mode and a zoom factor go
 * into layout_picture, which gives the destination rectangle; map_point_to_remote takes a client
 * point back through such a rectangle to a remote pixel. Pictures are placed relative to the area
 * below a 32-row toolbar and may reach beyond it when they are larger. The functions get plain
 * values, so the tests share no state and can run in any order.
 */
#include "render/view_layout.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelu::render {
namespace {

using config::ViewMode;
constexpr ViewMode kViewShrink = ViewMode::Shrink;
constexpr ViewMode kViewOriginal = ViewMode::Original;
constexpr ViewMode kViewStretch = ViewMode::Stretch;

struct LayoutCase {
    const char* what;
    // client_h is the full client height with the toolbar: 632 leaves 600 rows for the picture.
    int client_w, client_h, pic_w, pic_h;
    ViewMode mode;
    double zoom;
    ViewRect expected;
};

TEST(ViewLayout, PlacesThePictureForEachModeAndZoom) {
    // In the first case the height is 1000 * 1080 / 1920 = 562.5, rounded to 563; half of the 37
    // spare rows, cut to 18, plus 32 gives the top of 50. Stretch at zoom 1.5 turns 1000 x 600
    // into 1500 x 900 around the centre (500, 332), hence -250 and -118.
    const LayoutCase cases[] = {
        // 1000 x 600 below the toolbar; 1000/600 is not wider than 16:9, so fit by width.
        {"shrink fits by width", 1000, 632, 1920, 1080, kViewShrink, 1.0, {0, 50, 1000, 563}},
        {"original centred, larger than the window",
         1000,
         632,
         1920,
         1080,
         kViewOriginal,
         1.0,
         {-460, -208, 1920, 1080}},
        {"stretch fills the area", 1000, 632, 1920, 1080, kViewStretch, 1.0, {0, 32, 1000, 600}},
        {"shrink fits by height in a wide window",
         1600,
         532,
         1280,
         1024,
         kViewShrink,
         1.0,
         {487, 32, 625, 500}},
        {"shrink enlarges a small picture",
         1280,
         752,
         640,
         360,
         kViewShrink,
         1.0,
         {0, 32, 1280, 720}},
        {"unknown mode behaves as shrink",
         1000,
         632,
         1920,
         1080,
         ViewMode{7},
         1.0,
         {0, 50, 1000, 563}},
        {"original picture smaller than the window",
         1000,
         632,
         800,
         400,
         kViewOriginal,
         1.0,
         {100, 132, 800, 400}},
        // Zoom grows or shrinks around the centre of the unzoomed placement.
        {"zoom in on stretch", 1000, 632, 1920, 1080, kViewStretch, 1.5, {-250, -118, 1500, 900}},
        {"zoom out on shrink", 1000, 632, 1920, 1080, kViewShrink, 0.5, {250, 191, 500, 281}},
        {"zoom out on original", 1000, 632, 1920, 1080, kViewOriginal, 0.5, {20, 62, 960, 540}},
        {"height 33 leaves a one-row area",
         640,
         33,
         1920,
         1080,
         kViewStretch,
         1.0,
         {0, 32, 640, 1}},
        {"one-row area in shrink", 640, 33, 1920, 1080, kViewShrink, 1.0, {319, 32, 2, 1}},
        {"height 32 draws nothing", 640, 32, 1920, 1080, kViewStretch, 1.0, {0, 0, 0, 0}},
        {"no width draws nothing", 0, 600, 1920, 1080, kViewShrink, 1.0, {0, 0, 0, 0}},
        {"no picture draws nothing", 1000, 632, 0, 1080, kViewShrink, 1.0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout_picture(c.client_w, c.client_h, c.pic_w, c.pic_h, c.mode, c.zoom),
                  c.expected)
            << c.what;
    }
}

TEST(ViewLayout, ZoomStepsStopAtTheLimits) {
    double z = 1.0;
    int steps_in = 0;
    // The cap of 100 steps ends the loop even if a step no longer changes z.
    while (z < kMaxZoom && steps_in < 100) {
        z = clamp_zoom(z * kZoomStep);
        ++steps_in;
    }
    // This count and the one for zooming out follow from kZoomStep and the two limits, so changing
    // any of those can call for new numbers here.
    EXPECT_EQ(steps_in, 12);
    EXPECT_EQ(clamp_zoom(z * kZoomStep), kMaxZoom);

    z = 1.0;
    int steps_out = 0;
    while (z > kMinZoom && steps_out < 100) {
        z = clamp_zoom(z / kZoomStep);
        ++steps_out;
    }
    EXPECT_EQ(steps_out, 17);
    EXPECT_EQ(clamp_zoom(z / kZoomStep), kMinZoom);
    EXPECT_EQ(clamp_zoom(0.0), kMinZoom);
    EXPECT_EQ(clamp_zoom(1e9), kMaxZoom);
    // NaN compares false with everything, so a plain pair of less and greater tests would let it
    // through; it has to come out as the lower limit.
    EXPECT_EQ(clamp_zoom(std::numeric_limits<double>::quiet_NaN()), kMinZoom);
}

TEST(ViewLayout, MapsClientPointsToRemotePixels) {
    // This is the rectangle that the first layout case expects for a 1920 x 1080 picture.
    const ViewRect shrunk{0, 50, 1000, 563};
    struct MapCase {
        int x, y;
        std::optional<std::pair<int, int>> expected;
    } cases[] = {
        {0, 50, std::make_pair(0, 0)},
        {999, 612, std::make_pair(1918, 1078)},  // last pixel truncates down
        {500, 331, std::make_pair(960, 539)},
        {1000, 300, std::nullopt},  // right edge is exclusive
        {500, 613, std::nullopt},   // bottom edge is exclusive
        {500, 49, std::nullopt},    // above the picture (toolbar side)
        {-1, 100, std::nullopt},
    };
    // For (999, 612) the offset in the rectangle is (999, 562): 999 * 1920 / 1000 = 1918.08 and
    // 562 * 1080 / 563 = 1078.08, both cut down.
    for (const auto& c : cases) {
        EXPECT_EQ(map_point_to_remote(shrunk, 1920, 1080, c.x, c.y), c.expected)
            << c.x << "," << c.y;
    }
    // A picture larger than the window: the negative origin is honoured.
    EXPECT_EQ(map_point_to_remote({-460, -208, 1920, 1080}, 1920, 1080, 0, 32),
              std::make_pair(460, 240));
    // Without a picture size the destination's own size is used.
    EXPECT_EQ(map_point_to_remote({10, 40, 200, 100}, 0, 0, 110, 90), std::make_pair(100, 50));
    // A destination without width contains no point, not even one on its left edge, and must not
    // lead to a division by zero.
    EXPECT_EQ(map_point_to_remote({0, 32, 0, 100}, 1920, 1080, 0, 40), std::nullopt);
    // Large pictures in a large destination do not overflow.
    EXPECT_EQ(map_point_to_remote({0, 0, 30000, 30000}, 30000, 30000, 29999, 29999),
              std::make_pair(29999, 29999));
}

TEST(ViewLayout, F11CyclesTheThreeModes) {
    for (ViewMode start : {kViewShrink, kViewOriginal, kViewStretch}) {
        EXPECT_EQ(next_view_mode(next_view_mode(next_view_mode(start))), start)
            << int(config::stored(start));
    }
    EXPECT_EQ(next_view_mode(kViewShrink), kViewOriginal);
    EXPECT_EQ(next_view_mode(kViewOriginal), kViewStretch);
    EXPECT_EQ(next_view_mode(kViewStretch), kViewShrink);
    // 9 is none of the three modes; such a value enters the cycle at Shrink.
    EXPECT_EQ(next_view_mode(ViewMode{9}), kViewShrink);
}

}  // namespace
}  // namespace kelu::render
