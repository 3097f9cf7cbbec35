// Windows-side pieces of the JPEG encoder, exposed for tests.
#pragma once

#include <windows.h>
#include <ocidl.h>

namespace kelu::media {

// Writes the "ImageQuality" option (quality / 100 as a 4-byte float) into an encoder frame's
// option bag. Returns the bag's answer; encode_jpeg goes on either way.
HRESULT write_jpeg_quality(IPropertyBag2* options, int quality);

}  // namespace kelu::media
