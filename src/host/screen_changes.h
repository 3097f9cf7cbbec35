// What changed on the screen since the last picture sent: a tile-by-tile comparison of two
// grabs, and the choice between a region frame and a full frame on the relay stream.
#pragma once

#include <cstdint>

#include "host/screen_rect.h"
#include "media/picture.h"

namespace kelu::host {

using media::ScreenFrame;

// Side of the square tiles compared; a tile counts as changed on its first differing row.
inline constexpr int kChangeTile = 64;
// Above this share of the frame (in percent) a full frame is sent instead of a region.
inline constexpr int kFullFramePercent = 40;

// The bounding box of the tiles of `now` that differ from `before`. The whole picture when the
// two differ in size or `before` is empty; all zero when they are the same.
Rect changed_box(const ScreenFrame& before, const ScreenFrame& now, int tile = kChangeTile);

// `r` in grab coordinates (grab_w x grab_h) moved to a frame scaled to frame_w x frame_h,
// widened by a pixel each way for the scaler's footprint and cut to the frame.
Rect scale_box(const Rect& r, int grab_w, int grab_h, int frame_w, int frame_h);

// The smallest rectangle holding both; an empty side is ignored.
Rect box_union(const Rect& a, const Rect& b);

enum class RelayFrameKind { None, Region, Full };

struct RelayFramePlan {
    RelayFrameKind kind = RelayFrameKind::None;
    Rect region;  // for a region frame
};

// The next relay frame. `changed_since_full` covers every change since the viewer's last full
// frame: a viewer that shows only the newest frame of a burst must still get all of them.
// `have_full` is false until a full frame of this size reached the stream.
RelayFramePlan plan_relay_frame(bool forced, bool have_full, bool changed_now,
                                const Rect& changed_since_full, int frame_w, int frame_h);

}  // namespace kelu::host
