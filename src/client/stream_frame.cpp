/*
 * Copies a region into an existing full picture row by row, once the checks on size, consistency
 * and position have all passed.
 */
#include "client/stream_frame.h"

#include <cstring>

namespace kelu::client {

bool paste_region(DecodedFrame& frame, const DecodedFrame& region, std::int64_t x, std::int64_t y,
                  std::uint32_t full_width, std::uint32_t full_height) {
    if (!plausible_screen_size(full_width, full_height)) return false;
    if (frame.width != full_width || frame.height != full_height || !frame.consistent() ||
        frame.empty()) {
        return false;
    }
    if (region.empty() || !region.consistent()) return false;
    // Touching the far edge is allowed: a region 640 wide at x = 1280 fits a picture 1920 wide,
    // but at x = 1281 it ends at 1921 and is refused.
    if (x < 0 || y < 0 || x + std::int64_t{region.width} > full_width ||
        y + std::int64_t{region.height} > full_height) {
        return false;
    }
    // Only visible pixels are copied, 4 bytes each; source and destination rows advance by their
    // own strides.
    const std::size_t row_bytes = std::size_t{region.width} * 4;
    const std::uint64_t src_stride = region.row_bytes();
    const std::uint64_t dst_stride = frame.row_bytes();
    for (std::uint32_t r = 0; r < region.height; ++r) {
        const std::uint8_t* src = region.pixels.data() + r * src_stride;
        std::uint8_t* dst = frame.pixels.data() + (static_cast<std::uint64_t>(y) + r) * dst_stride +
                            static_cast<std::uint64_t>(x) * 4;
        std::memcpy(dst, src, row_bytes);
    }
    return true;
}

}  // namespace kelu::client
