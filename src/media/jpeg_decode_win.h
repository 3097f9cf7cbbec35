// JPEG decoding into BGRA with WIC.
#pragma once

#include "platform/windows_only.h"

#include "media/jpeg_decode.h"
#include "media/picture.h"
#include "protocol/bytes.h"

namespace kelu::media {

// Needs COM initialised on the calling thread. Reuses `out.pixels`; on false `out` must not be
// shown.
[[nodiscard]] bool decode_jpeg(protocol::ByteView data, DecodedFrame& out);
// The same through the platform's pixel converter for every picture: the benchmark's reference.
[[nodiscard]] bool decode_jpeg_reference(protocol::ByteView data, DecodedFrame& out);

}  // namespace kelu::media
