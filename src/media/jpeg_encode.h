// JPEG encoding of screen frames (Windows build only: WIC).
#pragma once

#include <cstdint>
#include <vector>

#include "media/picture.h"

namespace kelu::media {

// Baseline JPEG at `quality` (0..100, written as quality / 100). `out` receives exactly the
// encoded bytes (SOI to EOI) and is touched only on success; its capacity is reused.
[[nodiscard]] bool encode_jpeg(const ScreenFrame& frame, int quality,
                               std::vector<std::uint8_t>& out);

}  // namespace kelu::media
