// The client's full picture in relay mode: whole frames replace it, region frames are pasted
// into it. Sizes come from the peer, so they are checked before anything is allocated.
#pragma once

#include <cstdint>

#include "media/picture.h"

namespace kelu::client {

using media::DecodedFrame;
using media::kMaxScreenSide;
using media::plausible_screen_size;

// Pastes `region` with its top-left corner at (x, y) into `frame`. The region must lie wholly
// inside a full picture of full_width x full_height, and `frame` must already be that picture
// (a region never makes a picture of a size no full frame has shown: a few bytes from the
// peer must not cost a giant buffer). Returns false, with `frame` untouched, otherwise.
bool paste_region(DecodedFrame& frame, const DecodedFrame& region, std::int64_t x, std::int64_t y,
                  std::uint32_t full_width, std::uint32_t full_height);

}  // namespace kelu::client
