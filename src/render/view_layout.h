// Where the viewer draws the remote picture: pure arithmetic, shared by the window and tests.
#pragma once

#include <optional>
#include <utility>

#include "config/setting_values.h"

namespace kelu::render {

inline constexpr int kToolbarHeight = 32;
inline constexpr double kMinZoom = 0.2;
inline constexpr double kMaxZoom = 3.0;
inline constexpr double kZoomStep = 1.1;

struct ViewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool contains(int px, int py) const {
        return width > 0 && height > 0 && px >= x && py >= y && px - x < width && py - y < height;
    }
    bool operator==(const ViewRect&) const = default;
};

// The destination of a picture_width x picture_height picture in a client area of
// client_width x client_height (the toolbar takes the top 32 rows) for a view mode and zoom.
// A mode without a name lays out as Shrink. An area lower than 33 rows or without width gives
// an empty rectangle.
ViewRect layout_picture(int client_width, int client_height, int picture_width, int picture_height,
                        config::ViewMode view_mode, double zoom);

// The zoom after a request for `factor`: capped at 3.0, then raised to at least 0.2.
double clamp_zoom(double factor);

// The remote pixel under client point (x, y), or nothing when the point is outside `dest`.
// Without picture size (0) the destination's own size is used.
std::optional<std::pair<int, int>> map_point_to_remote(const ViewRect& dest, int picture_width,
                                                       int picture_height, int x, int y);

// F11 cycles Shrink -> Original -> Stretch -> Shrink; unknown modes go to Shrink.
config::ViewMode next_view_mode(config::ViewMode mode);

}  // namespace kelu::render
