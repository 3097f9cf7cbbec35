/*
 * Holds the scaler to the plain formula byte for byte on generated pictures, and checks crops
 * against the source's own rows. Scaling and cropping each have a form that returns a new frame
 * and one that writes into a given frame; the tests compare the two and check by pointer that the
 * given frame keeps its buffer. Requests that cannot be met are tested for what the caller gets
 * instead: the unscaled picture from the scaler, an empty one from the crop.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/scale.h"
#include "reference_scale.h"

using kelu::media::crop_frame;
using kelu::media::scale_to_width;
using kelu::media::ScreenFrame;

namespace {

// The seed fixes the content, so a failing case shows the same bytes on the next run.
ScreenFrame random_frame(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    ScreenFrame f;
    f.width = w;
    f.height = h;
    f.stride = w * 4;
    f.pixels.resize(std::size_t{f.stride} * h);  // exact size: any overread trips the sanitizer
    std::mt19937 rng(seed);
    for (auto& b : f.pixels) b = static_cast<std::uint8_t>(rng());
    return f;
}

}  // namespace

TEST(Scale, MatchesTheFormulaByteForByte) {
    struct Case {
        std::uint32_t w, h, target, expect_h;
    };
    // Some heights do not come out even and must be rounded down: 1000 * 3 / 1001 is 2.997 and
    // gives 2, and 3 * 5 / 7 is 2.14 and gives 2.
    const Case cases[] = {
        {2560, 1440, 960, 540},  {1366, 768, 1280, 719}, {1920, 1080, 960, 540},
        {1920, 1080, 1280, 720}, {1001, 3, 1000, 2},     {7, 5, 3, 2},
        {3840, 1080, 960, 270},  {2, 2, 1, 1},
    };
    std::uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.target);
        const ScreenFrame src = random_frame(c.w, c.h, seed++);
        const ScreenFrame out = scale_to_width(src, c.target);
        ASSERT_EQ(out.width, c.target);
        ASSERT_EQ(out.height, c.expect_h);
        ASSERT_EQ(out.stride, c.target * 4);
        const ScreenFrame ref = kelu::test::reference_scale(src, c.target);
        // Sizes must match first, since std::mismatch below is given no end for ref.
        ASSERT_EQ(out.pixels.size(), ref.pixels.size());
        // Report the first differing byte rather than a megabyte dump.
        const auto diff = std::mismatch(out.pixels.begin(), out.pixels.end(), ref.pixels.begin());
        EXPECT_TRUE(diff.first == out.pixels.end())
            << "first difference at byte " << (diff.first - out.pixels.begin());
    }
}

TEST(Scale, LastColumnAndRowComeFromTheSourceEdge) {
    // Right column and bottom row of the source are distinct colours; the last output
    // column/row must take (mostly) from them, and only from real pixels.
    ScreenFrame src;
    src.width = 1366;
    src.height = 768;
    src.stride = src.width * 4;
    src.pixels.assign(std::size_t{src.stride} * src.height, 0);
    for (std::uint32_t y = 0; y < src.height; ++y) {
        src.pixels[std::size_t(y) * src.stride + (src.width - 1) * 4 + 2] = 255;  // red edge
    }
    for (std::uint32_t x = 0; x < src.width; ++x) {
        src.pixels[std::size_t(src.height - 1) * src.stride + x * 4 + 0] = 255;  // blue edge
    }
    const ScreenFrame out = scale_to_width(src, 1280);
    ASSERT_EQ(out.height, 719u);
    // The last column's centre falls at 1279.5 * 1366 / 1280 - 0.5 = 1364.97, so about 97 % of it
    // comes from the red column 1365 and the value is near 246.
    EXPECT_GT(out.pixels[std::size_t(100) * out.stride + (out.width - 1) * 4 + 2], 200);
    EXPECT_GT(out.pixels[std::size_t(out.height - 1) * out.stride + 100 * 4 + 0], 200);
    // One column to the left the centre is at about 1363.90, which blends columns 1363 and 1364
    // and so has no red.
    EXPECT_EQ(out.pixels[std::size_t(100) * out.stride + (out.width - 2) * 4 + 2], 0);
}

TEST(Scale, ReturnsAnExactCopyWhenNotShrinking) {
    ScreenFrame src = random_frame(64, 36, 7);
    src.pixels[3] = 17;  // a grabbed frame's fourth byte is kept as it is
    // Equal, larger and zero widths end the same way: the source comes back unscaled.
    for (std::uint32_t target : {64u, 65u, 5000u, 0u}) {
        const ScreenFrame out = scale_to_width(src, target);
        EXPECT_EQ(out.width, 64u);
        EXPECT_EQ(out.height, 36u);
        EXPECT_EQ(out.stride, 256u);
        EXPECT_EQ(out.pixels, src.pixels);
    }
    const ScreenFrame empty = scale_to_width(ScreenFrame{}, 10);
    EXPECT_TRUE(empty.pixels.empty());
    ScreenFrame short_buffer = random_frame(64, 36, 8);
    // 64 x 36 pixels need 9216 bytes. With only 100 there, the width stays 64 instead of becoming
    // 32.
    short_buffer.pixels.resize(100);  // malformed: rows missing
    EXPECT_EQ(scale_to_width(short_buffer, 32).width, 64u);
}

TEST(Scale, OutputBufferIsReusedAcrossFrames) {
    const ScreenFrame src = random_frame(400, 300, 9);
    ScreenFrame out;
    kelu::media::scale_to_width_into(src, 200, out);
    const std::uint8_t* first = out.pixels.data();
    kelu::media::scale_to_width_into(src, 200, out);
    EXPECT_EQ(out.pixels.data(), first);
    EXPECT_EQ(out.pixels, scale_to_width(src, 200).pixels);
    ScreenFrame same = src;
    // Source and output are the same object, so the result must not be built over pixels still to
    // be read.
    kelu::media::scale_to_width_into(same, 200, same);  // in place
    EXPECT_EQ(same.width, 200u);
    EXPECT_EQ(same.pixels, out.pixels);
}

TEST(Crop, CopiesTheRectangleAndRefusesOutsideOnes) {
    const ScreenFrame src = random_frame(50, 40, 3);
    const ScreenFrame c = crop_frame(src, 10, 5, 7, 3);
    ASSERT_EQ(c.width, 7u);
    ASSERT_EQ(c.height, 3u);
    ASSERT_EQ(c.stride, 28u);
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(0, std::memcmp(c.pixels.data() + row * 28,
                                 src.pixels.data() + (5 + row) * src.stride + 10 * 4, 28));
    }
    EXPECT_EQ(crop_frame(src, 0, 0, 50, 40).pixels, src.pixels);
    struct Bad {
        int x, y, w, h;
    };
    // The third and fourth reach one past the edge: 46 + 5 = 51 of 50 columns, and 36 + 5 = 41 of
    // 40 rows.
    for (const Bad& b : {Bad{-1, 0, 5, 5}, Bad{0, -1, 5, 5}, Bad{46, 0, 5, 5}, Bad{0, 36, 5, 5},
                         Bad{0, 0, 0, 5}, Bad{0, 0, 5, -2}}) {
        EXPECT_TRUE(crop_frame(src, b.x, b.y, b.w, b.h).pixels.empty());
    }
}

TEST(Crop, IntoAReusedBufferGivesTheSameBytesAndKeepsTheBuffer) {
    const ScreenFrame src = random_frame(50, 40, 4);
    ScreenFrame out;
    ASSERT_TRUE(kelu::media::crop_frame_into(src, 0, 0, 50, 40, out));  // the largest first
    const std::uint8_t* buffer = out.pixels.data();
    ASSERT_TRUE(kelu::media::crop_frame_into(src, 3, 4, 9, 6, out));
    EXPECT_EQ(out.pixels, crop_frame(src, 3, 4, 9, 6).pixels);
    EXPECT_EQ(out.width, 9u);
    EXPECT_EQ(out.pixels.data(), buffer);  // a smaller picture reuses the buffer
    // 45 + 9 passes the 50 columns. The refusal also empties out, so the earlier crop cannot be
    // taken for a new one.
    EXPECT_FALSE(kelu::media::crop_frame_into(src, 45, 0, 9, 6, out));
    EXPECT_TRUE(out.empty());
}
