/*
 * Both conversions are pure integer arithmetic, with products formed in 64 bits so that large
 * coordinates do not overflow.
 */
#include "host/pointer_mapping.h"

#include <algorithm>

namespace kelu::host {

ScreenPoint frame_to_screen(int x, int y, int capture_w, int capture_h, int frame_w, int frame_h,
                            int origin_x, int origin_y) {
    long long sx = x, sy = y;
    if (frame_w != 0 && frame_h != 0) {
        sx = sx * capture_w / frame_w;
        sy = sy * capture_h / frame_h;
    }
    // A size below 2 skips the clamp; a size of 0 would give std::clamp an upper bound below its
    // lower one, which is undefined.
    if (capture_w >= 2) sx = std::clamp<long long>(sx, 0, capture_w - 1);
    if (capture_h >= 2) sy = std::clamp<long long>(sy, 0, capture_h - 1);
    return {static_cast<int>(sx + origin_x), static_cast<int>(sy + origin_y)};
}

std::int32_t normalise_absolute(int value, int origin, int size) {
    if (size <= 1) return 0;
    const long long offset = std::clamp<long long>(static_cast<long long>(value) - origin, 0,
                                                   static_cast<long long>(size) - 1);
    // For size 1920, offset 1919 gives 65535 and offset 960 gives 32784, rounded down.
    return static_cast<std::int32_t>(offset * 65535 / (size - 1));
}

}  // namespace kelu::host
