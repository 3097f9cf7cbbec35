// The client's full picture in relay mode: whole frames replace it, region frames are pasted
// into it. Sizes come from the peer, so they are checked before anything is allocated.
#pragma once

#include <cstdint>

#include "media/picture.h"

namespace kelu::client {

using media::DecodedFrame;
using media::kMaxScreenSide;
using media::plausible_screen_size;

// Pastes `region` with its top-left corner at (x, y) into `frame`, which must be
// full_width x full_height: when it is not (or holds no pixels) it is first remade at that
// size, all bytes zero. Pixels falling outside the frame are dropped. Returns false, with
// `frame` untouched, when the full size is implausible or the region holds no picture.
bool paste_region(DecodedFrame& frame, const DecodedFrame& region, std::int64_t x, std::int64_t y,
                  std::uint32_t full_width, std::uint32_t full_height);

}  // namespace kelu::client
