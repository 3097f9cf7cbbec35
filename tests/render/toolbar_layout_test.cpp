#include "render/toolbar_layout.h"

#include <gtest/gtest.h>

namespace kelu::render {
namespace {

TEST(ToolbarLayout, PointsHitTheButtonsWhereTheyAreDrawn) {
    struct Case {
        int width;
        bool caption;
        int x, y;
        ToolbarButton expected;
    };
    const Case cases[] = {
        {1280, false, 8, 4, ToolbarButton::Actions},     // first pixel
        {1280, false, 107, 27, ToolbarButton::Actions},  // last pixel
        {1280, false, 108, 10, ToolbarButton::None},     // right edge is exclusive
        {1280, false, 150, 10, ToolbarButton::Display},
        {1280, false, 1272 - 28, 10, ToolbarButton::ZoomIn},
        {1280, false, 1271, 26, ToolbarButton::ZoomIn},
        {1280, false, 1272 - 62, 10, ToolbarButton::ZoomOut},
        {1280, false, 1240, 10, ToolbarButton::None},  // between the zoom buttons
        {1280, false, 1250, 10, ToolbarButton::ZoomIn},
        {1280, false, 50, 32, ToolbarButton::None},  // below the toolbar: the picture
        {1280, false, 1270, 10, ToolbarButton::ZoomIn},
        // Full screen with the caption buttons: they take the right end, zoom moves left.
        {1280, true, 1280 - 42, 10, ToolbarButton::Close},
        {1280, true, 1280 - 80, 10, ToolbarButton::Restore},
        {1280, true, 1280 - 118, 10, ToolbarButton::Minimize},
        {1280, true, 1250, 10, ToolbarButton::Close},
        {1280, true, 1156 - 28, 10, ToolbarButton::ZoomIn},
        // Without them the same points are zoom buttons or nothing.
        {1280, false, 1280 - 118, 10, ToolbarButton::None},
        // A narrow window: the caption buttons win where they overlap the others.
        {200, true, 100, 10, ToolbarButton::Minimize},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolbar_button_at(toolbar_layout(c.width, c.caption), c.x, c.y), c.expected)
            << c.width << (c.caption ? " caption " : " ") << c.x << "," << c.y;
    }
}

}  // namespace
}  // namespace kelu::render
