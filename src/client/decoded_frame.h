// A decoded picture: BGRA rows top to bottom, 4 bytes per pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace kelu::client {

struct DecodedFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t stride = 0;           // width * 4 after a decode
    std::vector<std::uint8_t> pixels;  // empty: no picture
};

}  // namespace kelu::client
