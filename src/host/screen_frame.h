// The host's picture record: BGRA rows, top-down, 4 bytes per pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace kelu::host {

struct ScreenFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;  // bytes per row; width * 4 for every frame made here
    // Blue, green, red, fourth byte. Empty means there is no image.
    std::vector<std::uint8_t> pixels;

    bool empty() const { return pixels.empty() || width == 0 || height == 0; }
    // True when every row the geometry promises lies inside `pixels`.
    bool consistent() const {
        return stride >= std::uint64_t{width} * 4 &&
               pixels.size() >= std::uint64_t{stride} * height;
    }
};

}  // namespace kelu::host
