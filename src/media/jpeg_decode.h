// JPEG checks on received data.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/bytes.h"

namespace kelu::media {

// Longer than 3 bytes, starts FF D8 FF and ends FF D9.
bool looks_like_jpeg(protocol::ByteView data);

struct JpegSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const JpegSize&) const = default;
};
// The picture size its frame header (SOF marker) announces, read before anything is decoded;
// nothing when the markers up to it are malformed or there is none.
std::optional<JpegSize> jpeg_size(protocol::ByteView data);

// A received picture is only decoded when its own header announces the size the message said
// it has, and that size is one a screen can have: a few bytes must not cost a giant buffer.
bool jpeg_matches_announced_size(protocol::ByteView data, std::uint32_t width,
                                 std::uint32_t height);

}  // namespace kelu::media
