// The bilinear downscale formula written out plainly, one output byte at a time: the yardstick
// for the scaler in tests (same bytes) and in the benchmark (speed ratio).
#pragma once

#include <algorithm>
#include <cstdint>

#include "media/picture.h"

namespace kelu::test {

// Maps the centre of each output pixel back into the source and blends the four pixels around that
// point. s.width and tw must not be zero, and o must not be s, because o is resized before s is
// read.
inline void reference_scale_into(const media::ScreenFrame& s, std::uint32_t tw,
                                 media::ScreenFrame& o) {
    o.width = tw;
    // Widened to 64 bits before multiplying, then rounded down: 1280 * 768 / 1366 gives 719.
    o.height = static_cast<std::uint32_t>(std::uint64_t{tw} * s.height / s.width);
    o.stride = tw * 4;
    o.pixels.resize(std::size_t{o.stride} * o.height);  // every byte is written below
    const float sx = float(s.width) / float(tw);
    const float sy = float(s.height) / float(o.height);
    // For width 1366 the limit is about 1364.999, so x0 stops at 1364 and x1 at 1365, the last
    // column.
    const float xlim = float(s.width) - 1.001f;
    const float ylim = float(s.height) - 1.001f;
    for (std::uint32_t j = 0; j < o.height; ++j) {
        float q = (float(j) + 0.5f) * sy - 0.5f;
        if (q > ylim) q = ylim;
        // Comes after the upper limit: a source one row high has a ylim of about -0.001, which
        // must become 0 before the cast to unsigned.
        if (q < 0.0f) q = 0.0f;
        const std::uint32_t y0 = std::uint32_t(q);
        const std::uint32_t y1 = std::min(y0 + 1, s.height - 1);
        const float fy = q - float(y0);
        for (std::uint32_t i = 0; i < tw; ++i) {
            float p = (float(i) + 0.5f) * sx - 0.5f;
            if (p > xlim) p = xlim;
            if (p < 0.0f) p = 0.0f;
            const std::uint32_t x0 = std::uint32_t(p);
            const std::uint32_t x1 = std::min(x0 + 1, s.width - 1);
            const float fx = p - float(x0);
            auto S = [&](std::uint32_t y, std::uint32_t x, int c) {
                return float(s.pixels[std::size_t(y) * s.stride + std::size_t(x) * 4 + c]);
            };
            for (int c = 0; c < 3; ++c) {
                // The added 0.5 makes the later cut to an integer round to nearest: 246.43 becomes
                // 246.93 and then 246.
                float v = (S(y0, x0, c) * (1.0f - fx) + S(y0, x1, c) * fx) * (1.0f - fy) +
                          (S(y1, x0, c) * (1.0f - fx) + S(y1, x1, c) * fx) * fy + 0.5f;
                if (v < 0.0f) v = 0.0f;
                if (v > 255.0f) v = 255.0f;
                o.pixels[std::size_t(j) * o.stride + std::size_t(i) * 4 + c] = std::uint8_t(int(v));
            }
            o.pixels[std::size_t(j) * o.stride + std::size_t(i) * 4 + 3] = 255;
        }
    }
}

inline media::ScreenFrame reference_scale(const media::ScreenFrame& s, std::uint32_t tw) {
    media::ScreenFrame o;
    reference_scale_into(s, tw, o);
    return o;
}

}  // namespace kelu::test
