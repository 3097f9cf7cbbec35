#include "client/stream_frame.h"

#include <algorithm>
#include <cstring>

namespace kelu::client {

bool paste_region(DecodedFrame& frame, const DecodedFrame& region, std::int64_t x, std::int64_t y,
                  std::uint32_t full_width, std::uint32_t full_height) {
    if (!plausible_screen_size(full_width, full_height)) return false;
    const std::int64_t region_stride =
        region.stride != 0 ? region.stride : std::int64_t{region.width} * 4;
    if (region.pixels.empty() || region.width == 0 || region.height == 0 ||
        region_stride < std::int64_t{region.width} * 4 ||
        static_cast<std::uint64_t>(region_stride) * region.height > region.pixels.size()) {
        return false;
    }
    if (frame.width != full_width || frame.height != full_height || frame.pixels.empty()) {
        frame.width = full_width;
        frame.height = full_height;
        frame.stride = static_cast<std::int32_t>(full_width * 4);
        frame.pixels.assign(std::size_t{full_width} * 4 * full_height, 0);
    }
    // Only the columns and rows that land inside the frame are copied.
    const std::int64_t col_begin = std::max<std::int64_t>(0, -x);
    const std::int64_t col_end = std::min<std::int64_t>(region.width, std::int64_t{full_width} - x);
    const std::int64_t row_begin = std::max<std::int64_t>(0, -y);
    const std::int64_t row_end =
        std::min<std::int64_t>(region.height, std::int64_t{full_height} - y);
    if (col_begin >= col_end || row_begin >= row_end) return true;
    const std::size_t row_bytes = static_cast<std::size_t>(col_end - col_begin) * 4;
    for (std::int64_t r = row_begin; r < row_end; ++r) {
        const std::uint8_t* src = region.pixels.data() + r * region_stride + col_begin * 4;
        std::uint8_t* dst =
            frame.pixels.data() + (y + r) * std::int64_t{frame.stride} + (x + col_begin) * 4;
        std::memcpy(dst, src, row_bytes);
    }
    return true;
}

}  // namespace kelu::client
