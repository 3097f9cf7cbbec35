// JPEG checks and decoding into BGRA.
#pragma once

#include "media/picture.h"
#include "protocol/bytes.h"

namespace kelu::media {

// Longer than 3 bytes, starts FF D8 FF and ends FF D9.
bool looks_like_jpeg(protocol::ByteView data);

// Windows build only (WIC). Needs COM initialised on the calling thread. Reuses `out.pixels`;
// on false `out` must not be shown.
[[nodiscard]] bool decode_jpeg(protocol::ByteView data, DecodedFrame& out);

}  // namespace kelu::media
