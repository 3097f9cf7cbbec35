// JPEG checks on received data.
#pragma once

#include "protocol/bytes.h"

namespace kelu::media {

// Longer than 3 bytes, starts FF D8 FF and ends FF D9.
bool looks_like_jpeg(protocol::ByteView data);

}  // namespace kelu::media
