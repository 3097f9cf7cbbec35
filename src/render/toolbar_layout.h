// Where the viewer's toolbar buttons sit and which one a point hits: pure arithmetic, shared by
// the painter, the mouse handling and tests.
#pragma once

#include "render/view_layout.h"

namespace kelu::render {

enum class ToolbarButton { None, Actions, Display, ZoomOut, ZoomIn, Minimize, Restore, Close };

struct ToolbarLayout {
    ViewRect actions;
    ViewRect display;
    ViewRect zoom_out;
    ViewRect zoom_in;
    // Only in full screen while the pointer is at the top edge; empty otherwise.
    ViewRect minimize;
    ViewRect restore;
    ViewRect close;
};

// The buttons of a toolbar `width` pixels wide (kToolbarHeight high): Actions and Display at
// the left, the zoom buttons at the right, left of the caption buttons when they show.
ToolbarLayout toolbar_layout(int width, bool caption_buttons);

// The button under client point (x, y); None between buttons and below the toolbar.
ToolbarButton toolbar_button_at(const ToolbarLayout& layout, int x, int y);

}  // namespace kelu::render
