// Pointer coordinates: from the picture the viewer sees to the host's virtual screen, and
// from the screen to the 0..65535 range of absolute injected moves.
#pragma once

#include <cstdint>

namespace kelu::host {

struct ScreenPoint {
    int x = 0;
    int y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// (x, y) in frame pixels to captured-area pixels: scaled by capture / frame size when the
// frame size is known, clamped into the captured area, then moved by the screen origin.
ScreenPoint frame_to_screen(int x, int y, int capture_w, int capture_h, int frame_w, int frame_h,
                            int origin_x, int origin_y);

// One coordinate of an absolute move: clamp into [origin, origin + size - 1] and scale to
// 0..65535. A screen of one pixel (or a bogus size) gives 0 instead of dividing by zero.
std::int32_t normalise_absolute(int value, int origin, int size);

}  // namespace kelu::host
