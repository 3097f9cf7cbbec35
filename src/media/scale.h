// Bilinear downscaling and cropping of screen frames (pure arithmetic, no platform calls).
#pragma once

#include <cstdint>

#include "media/picture.h"

namespace kelu::media {

// Scales to `target_width`, keeping the aspect ratio (height truncated). Single-precision
// arithmetic throughout so every build gives the same bytes; the fourth byte becomes 255.
// A target of 0 or at least the source width, an empty or malformed source: an exact copy.
ScreenFrame scale_to_width(const ScreenFrame& source, std::uint32_t target_width);

// Same, writing into `out` so a caller can keep its pixel buffer from frame to frame.
void scale_to_width_into(const ScreenFrame& source, std::uint32_t target_width, ScreenFrame& out);

// Copies the w x h rectangle at (x, y). A rectangle that is empty or not inside the source
// gives an empty frame.
ScreenFrame crop_frame(const ScreenFrame& source, int x, int y, int w, int h);

// Same, into `out` (emptied, false, for a rectangle that is not inside the source); its buffer
// is reused from call to call.
bool crop_frame_into(const ScreenFrame& source, int x, int y, int w, int h, ScreenFrame& out);

}  // namespace kelu::media
