// JPEG encoding of screen frames with WIC, and the piece of it exposed for tests.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include <cstdint>
#include <vector>

#include "media/picture.h"

namespace kelu::media {

// Baseline JPEG at `quality` (0..100, written as quality / 100). `out` receives exactly the
// encoded bytes (SOI to EOI) and is touched only on success; its capacity is reused.
[[nodiscard]] bool encode_jpeg(const ScreenFrame& frame, int quality,
                               std::vector<std::uint8_t>& out);

// The same picture through the plain WIC route: a WIC bitmap of the frame, converted by the
// platform. The benchmark's reference; also the fallback should an encoder not take BGR.
[[nodiscard]] bool encode_jpeg_reference(const ScreenFrame& frame, int quality,
                                         std::vector<std::uint8_t>& out);

// Writes the "ImageQuality" option (quality / 100 as a 4-byte float) into an encoder frame's
// option bag. Returns the bag's answer; encode_jpeg goes on either way.
HRESULT write_jpeg_quality(IPropertyBag2* options, int quality);

}  // namespace kelu::media
