// The one picture type of the program: BGRA rows, top-down, 4 bytes per pixel. Capture,
// scaling, cropping, JPEG encoding and decoding, PNG writing and the viewer all use it.
#pragma once

#include <cstdint>
#include <vector>

namespace kelu::media {

// Pitch rule: `stride` is the byte distance between row starts, at least width * 4. Every picture
// made by this program has stride == width * 4; a stride of 0 handed in from elsewhere means
// width * 4 (see row_bytes()).
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t stride = 0;
    // Blue, green, red, fourth byte. Empty means there is no image.
    std::vector<std::uint8_t> pixels;

    bool empty() const { return pixels.empty() || width == 0 || height == 0; }
    // The stride with the 0 = width * 4 rule applied.
    std::uint64_t row_bytes() const { return stride != 0 ? stride : std::uint64_t{width} * 4; }
    // True when every row the geometry promises lies inside `pixels`.
    bool consistent() const {
        return row_bytes() >= std::uint64_t{width} * 4 && pixels.size() >= row_bytes() * height;
    }
};

// No screen is wider or taller than this; a larger size announced by a peer (in a frame header
// or inside a JPEG) is a broken or hostile peer, and nothing is allocated for it.
inline constexpr std::uint32_t kMaxScreenSide = 16384;

inline bool plausible_screen_size(std::uint32_t width, std::uint32_t height) {
    return width != 0 && height != 0 && width <= kMaxScreenSide && height <= kMaxScreenSide;
}

// The host's grabbed screen and the client's decoded image are the same kind of picture.
using ScreenFrame = Picture;
using DecodedFrame = Picture;

}  // namespace kelu::media
