/*
 * Shrinks pictures by bilinear blending and cuts rectangles out of them. The forms that return a
 * picture only wrap the ones that write into a caller's buffer. Scaling works out the column
 * positions and weights once, then blends two source rows for each output row, through either an
 * SSE2 loop or a plain one chosen at build time. Both loops must keep the same order of float
 * operations, or their bytes could differ.
 */
#include "media/scale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(KELU_SCALE_NO_SIMD)
#include <emmintrin.h>
#define KELU_SCALE_SSE2 1
#endif

namespace kelu::media {
namespace {

// The horizontal half of the blend for one output column. It is the same in every row, so it is
// computed once per picture.
struct Tap {
    std::uint32_t x0;  // byte offsets of the two source columns
    std::uint32_t x1;
    float w0;  // 1 - fx
    float fx;
};

// Position of output sample i on the source axis, clamped; all in float so results match
// on every build.
inline float sample_pos(std::uint32_t i, float step, float limit) {
    // Pixel centres are matched, not left edges. At step 2, sample 0 lands on 0.5 and sample 1 on
    // 2.5, so each blends two neighbouring columns equally.
    float p = (static_cast<float>(i) + 0.5f) * step - 0.5f;
    if (p > limit) p = limit;
    if (p < 0.0f) p = 0.0f;
    return p;
}

#ifndef KELU_SCALE_SSE2
// Clamps before converting, because turning an out-of-range float into an integer is undefined.
inline std::uint8_t to_byte(float v) {
    if (v < 0.0f) v = 0.0f;
    if (v > 255.0f) v = 255.0f;
    return static_cast<std::uint8_t>(static_cast<int>(v));
}
#endif

}  // namespace

void scale_to_width_into(const ScreenFrame& source, std::uint32_t target, ScreenFrame& out) {
    // Past this check 0 < target < source.width holds, so the divisions by sw and target are
    // defined and the column step is above 1.
    if (target == 0 || target >= source.width || source.pixels.empty() || source.height == 0 ||
        !source.consistent()) {
        if (&out != &source) out = source;
        return;
    }
    if (&out == &source) {  // in place: read from the moved-out original
        // Writing into the buffer being read would destroy source pixels still needed. The move
        // takes the buffer without copying it, and the nested call then sees two different
        // pictures, so it goes no deeper.
        const ScreenFrame moved = std::move(out);
        out = ScreenFrame{};
        scale_to_width_into(moved, target, out);
        return;
    }
    const std::uint32_t sw = source.width;
    const std::uint32_t sh = source.height;
    // The product is taken in 64 bits. For 1920 x 1080 scaled to 1280 it gives 1280 * 1080 / 1920
    // = 720.
    const auto oh = static_cast<std::uint32_t>(std::uint64_t{target} * sh / sw);
    out.width = target;
    out.height = oh;
    out.stride = target * 4;
    // Every byte is written below, so no zero fill; a reused buffer keeps its memory.
    out.pixels.resize(std::size_t{out.stride} * oh);
    // A very flat source truncates to no rows: 1000 x 1 scaled to 500 gives height 0. The width
    // and stride stay set, pixels is empty, and sy below would divide by zero.
    if (oh == 0) return;

    const float sx = static_cast<float>(sw) / static_cast<float>(target);
    const float sy = static_cast<float>(sh) / static_cast<float>(oh);
    // Slightly below the last index, so the left column of a pair still has a right neighbour:
    // 1920 columns give 1918.999, hence x0 at most 1918 and x1 at most 1919.
    const float col_limit = static_cast<float>(sw) - 1.001f;
    const float row_limit = static_cast<float>(sh) - 1.001f;

    std::vector<Tap> taps(target);
    for (std::uint32_t i = 0; i < target; ++i) {
        const float p = sample_pos(i, sx, col_limit);
        const auto x0 = static_cast<std::uint32_t>(p);
        const std::uint32_t x1 = std::min(x0 + 1, sw - 1);
        const float fx = p - static_cast<float>(x0);
        // Position 2.25 becomes columns 2 and 3, byte offsets 8 and 12, with weights 0.75 and
        // 0.25.
        taps[i] = Tap{x0 * 4, x1 * 4, 1.0f - fx, fx};
    }

    const std::uint8_t* src = source.pixels.data();
    for (std::uint32_t j = 0; j < oh; ++j) {
        const float q = sample_pos(j, sy, row_limit);
        const auto y0 = static_cast<std::uint32_t>(q);
        const std::uint32_t y1 = std::min(y0 + 1, sh - 1);
        const float fy = q - static_cast<float>(y0);
        const float wy0 = 1.0f - fy;
        const std::uint8_t* r0 = src + std::size_t{y0} * source.stride;
        const std::uint8_t* r1 = src + std::size_t{y1} * source.stride;
        std::uint8_t* dst = out.pixels.data() + std::size_t{j} * out.stride;
#ifdef KELU_SCALE_SSE2
        // Four lanes per pixel (blue, green, red, fourth), each doing exactly the scalar
        // operations in the same order, so the bytes match the plain formula.
        const __m128i zero = _mm_setzero_si128();
        const __m128 vwy0 = _mm_set1_ps(wy0);
        const __m128 vfy = _mm_set1_ps(fy);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        // Widens the four bytes of one pixel to 32-bit integers by interleaving with zeros, then
        // to floats, one channel per lane. The memcpy reads them without an alignment demand.
        auto load = [zero](const std::uint8_t* p) {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            const __m128i b = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
            return _mm_cvtepi32_ps(_mm_unpacklo_epi16(b, zero));
        };
        for (std::uint32_t i = 0; i < target; ++i) {
            const Tap& t = taps[i];
            const __m128 w0 = _mm_set1_ps(t.w0);
            const __m128 fx = _mm_set1_ps(t.fx);
            const __m128 top =
                _mm_add_ps(_mm_mul_ps(load(r0 + t.x0), w0), _mm_mul_ps(load(r0 + t.x1), fx));
            const __m128 bot =
                _mm_add_ps(_mm_mul_ps(load(r1 + t.x0), w0), _mm_mul_ps(load(r1 + t.x1), fx));
            // The added half makes the later truncation round to nearest: 99.6 becomes 100.1 and
            // is stored as 100.
            const __m128 v =
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(top, vwy0), _mm_mul_ps(bot, vfy)), half);
            // Truncate, then saturate to 0..255 (same as clamping first, then truncating).
            __m128i n = _mm_cvttps_epi32(v);
            n = _mm_packs_epi32(n, n);
            n = _mm_packus_epi16(n, n);
            // The fourth lane was blended like the others; this forces it to 255, as the plain
            // loop does. Only the low four bytes hold the pixel that is stored.
            n = _mm_or_si128(n, opaque);
            const std::int32_t px = _mm_cvtsi128_si32(n);
            std::memcpy(dst + std::size_t{i} * 4, &px, 4);
        }
#else
        for (std::uint32_t i = 0; i < target; ++i) {
            const Tap& t = taps[i];
            std::uint8_t* d = dst + std::size_t{i} * 4;
            for (int c = 0; c < 3; ++c) {
                const float v = (r0[t.x0 + c] * t.w0 + r0[t.x1 + c] * t.fx) * wy0 +
                                (r1[t.x0 + c] * t.w0 + r1[t.x1 + c] * t.fx) * fy + 0.5f;
                d[c] = to_byte(v);
            }
            d[3] = 255;
        }
#endif
    }
}

ScreenFrame scale_to_width(const ScreenFrame& source, std::uint32_t target_width) {
    ScreenFrame out;
    scale_to_width_into(source, target_width, out);
    return out;
}

bool crop_frame_into(const ScreenFrame& source, int x, int y, int w, int h, ScreenFrame& out) {
    // The sums are made in 64 bits, so a large x plus w cannot overflow int and slip past the
    // bounds check.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || source.pixels.empty() || !source.consistent() ||
        std::int64_t{x} + w > std::int64_t{source.width} ||
        std::int64_t{y} + h > std::int64_t{source.height}) {
        out.width = out.height = out.stride = 0;
        out.pixels.clear();
        return false;
    }
    // Read through row_bytes() so that a stride of 0 counts as width * 4. `out` must be a
    // different picture from `source`, since it is resized before the rows are copied.
    const std::size_t source_stride = static_cast<std::size_t>(source.row_bytes());
    out.width = static_cast<std::uint32_t>(w);
    out.height = static_cast<std::uint32_t>(h);
    out.stride = out.width * 4;
    // A smaller picture keeps the buffer's capacity: no allocation once the largest was seen.
    out.pixels.resize(std::size_t{out.stride} * out.height);
    for (int i = 0; i < h; ++i) {
        // For x = 10, y = 5 and a source stride of 7680, the first row is copied from byte 5 *
        // 7680 + 40 = 38440.
        std::memcpy(out.pixels.data() + std::size_t(i) * out.stride,
                    source.pixels.data() + std::size_t(y + i) * source_stride + std::size_t(x) * 4,
                    out.stride);
    }
    return true;
}

ScreenFrame crop_frame(const ScreenFrame& source, int x, int y, int w, int h) {
    ScreenFrame out;
    crop_frame_into(source, x, y, w, h, out);
    return out;
}

}  // namespace kelu::media
