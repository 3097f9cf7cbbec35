/*
 * Computes the button rectangles from the toolbar's width and finds the one under a point. Two
 * buttons keep fixed places at the left, while the others are measured from the right edge.
 */
#include "render/toolbar_layout.h"

namespace kelu::render {

namespace {
// Takes edges, with right and bottom exclusive, and gives a position and size.
ViewRect box(int left, int top, int right, int bottom) {
    return {left, top, right - left, bottom - top};
}
}  // namespace

ToolbarLayout toolbar_layout(int width, bool caption_buttons) {
    ToolbarLayout l;
    l.actions = box(8, 4, 108, 28);
    l.display = box(116, 4, 206, 28);
    int right = width - 8;
    if (caption_buttons) {
        l.minimize = box(width - 118, 3, width - 82, 29);
        l.restore = box(width - 80, 3, width - 44, 29);
        l.close = box(width - 42, 3, width - 6, 29);
        // Ends the zoom buttons left of the caption buttons: at width 800 minimize starts at 682
        // and zoom_in ends at 676.
        right = width - 124;
    }
    l.zoom_out = box(right - 62, 5, right - 34, 27);
    l.zoom_in = box(right - 28, 5, right, 27);
    return l;
}

ToolbarButton toolbar_button_at(const ToolbarLayout& l, int x, int y) {
    if (y < 0 || y >= kToolbarHeight) return ToolbarButton::None;
    // The caption buttons first: on a narrow toolbar they are drawn over the others.
    const struct {
        const ViewRect& r;
        ToolbarButton b;
    } order[] = {{l.minimize, ToolbarButton::Minimize}, {l.restore, ToolbarButton::Restore},
                 {l.close, ToolbarButton::Close},       {l.actions, ToolbarButton::Actions},
                 {l.display, ToolbarButton::Display},   {l.zoom_in, ToolbarButton::ZoomIn},
                 {l.zoom_out, ToolbarButton::ZoomOut}};
    // The first match wins. Caption buttons that were not laid out have zero size, which
    // contains() rejects, so they cannot be hit.
    for (const auto& o : order)
        if (o.r.contains(x, y)) return o.b;
    return ToolbarButton::None;
}

}  // namespace kelu::render
