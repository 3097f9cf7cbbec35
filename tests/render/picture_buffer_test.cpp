/*
 * Checks a buffer that holds the shown picture and reports, for each new one, the band of rows
 * that differ, as a first row and a count. Pictures enter by copy through store or by exchange
 * through swap_in, and both compare against the picture then in front, so the order of calls
 * within a test decides each expected band. The last test turns such a band into the part of a
 * scaled destination that has to be redrawn.
 */
#include "render/picture_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kelu::render {
namespace {

media::Picture filled(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    media::Picture p;
    p.width = w;
    p.height = h;
    p.stride = w * 4;
    p.pixels.assign(std::size_t{p.stride} * h, value);
    return p;
}

// Fills a whole stride, padding included; row must lie below p.height or the fill runs past the
// vector.
void paint_row(media::Picture& p, int row, std::uint8_t value) {
    std::fill_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(row) * p.stride, p.stride, value);
}

TEST(PictureBuffer, TellsWhichRowsChangedAndKeepsItsBuffers) {
    PictureBuffer buffer;
    media::Picture p = filled(16, 10, 1);
    EXPECT_EQ(buffer.store(p), (ChangedRows{0, 10}));  // the first picture: every row
    EXPECT_EQ(buffer.store(p), (ChangedRows{}));       // the same again: nothing
    paint_row(p, 3, 9);
    paint_row(p, 6, 9);
    // One band has to cover both painted rows: it starts at 3 and counts 6 - 3 + 1 = 4, with the
    // unchanged rows 4 and 5 inside it.
    EXPECT_EQ(buffer.store(p), (ChangedRows{3, 4}));
    EXPECT_EQ(buffer.front().pixels, p.pixels);
    // Two buffers go round: the next same-sized copy lands in one of them.
    const auto* a = buffer.front().pixels.data();
    paint_row(p, 9, 4);
    EXPECT_EQ(buffer.store(p), (ChangedRows{9, 1}));
    const auto* b = buffer.front().pixels.data();
    paint_row(p, 0, 4);
    EXPECT_EQ(buffer.store(p), (ChangedRows{0, 1}));
    EXPECT_EQ(buffer.front().pixels.data(), a);
    EXPECT_NE(a, b);
    // Another size: every row.
    EXPECT_EQ(buffer.store(filled(8, 5, 1)), (ChangedRows{0, 5}));
    EXPECT_EQ(buffer.width(), 8);
}

TEST(PictureBuffer, SwappingInHandsThePreviousPictureBack) {
    PictureBuffer buffer;
    media::Picture p = filled(4, 4, 1);
    EXPECT_EQ(buffer.swap_in(p), (ChangedRows{0, 4}));
    EXPECT_TRUE(p.empty());  // there was none before
    media::Picture q = filled(4, 4, 1);
    paint_row(q, 2, 7);
    const auto* q_pixels = q.pixels.data();
    EXPECT_EQ(buffer.swap_in(q), (ChangedRows{2, 1}));
    EXPECT_EQ(buffer.front().pixels.data(), q_pixels);  // not copied
    EXPECT_EQ(q.pixels, filled(4, 4, 1).pixels);        // the previous picture came back
}

TEST(PictureBuffer, UnshowablePicturesChangeNothing) {
    PictureBuffer buffer;
    // A good picture goes in front first, so that the check after the loop can show it outlived
    // the rejected ones.
    ASSERT_FALSE(buffer.store(filled(4, 4, 3)).empty());
    media::Picture short_rows = filled(4, 4, 0);
    // Four rows of 16 bytes need 64; 20 bytes hold only one row and a quarter.
    short_rows.pixels.resize(20);  // rows promised past the buffer
    media::Picture odd_stride = filled(4, 4, 0);
    // 18 bytes would hold a 16-byte row but are no multiple of the 4-byte pixel.
    odd_stride.stride = 18;
    for (media::Picture* bad : {&short_rows, &odd_stride}) {
        EXPECT_TRUE(buffer.store(*bad).empty());
        EXPECT_TRUE(buffer.swap_in(*bad).empty());
    }
    EXPECT_EQ(buffer.front().pixels, filled(4, 4, 3).pixels);
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    // The same pixels count as wholly changed after clear, as nothing is left to compare them
    // with.
    EXPECT_EQ(buffer.store(filled(4, 4, 3)), (ChangedRows{0, 4}));
}

TEST(PictureBuffer, ChangedRowsMapToWholeDestinationRowsWithAMargin) {
    struct Case {
        ViewRect dest;
        int picture_height;
        ChangedRows rows;
        ViewRect expected;
    };
    // In the halved case rows 101 to 110 span 50.5 to 55.5, widened to 50 to 56; a margin row on
    // each side and the top of 40 give 89 with height 8.
    const Case cases[] = {
        {{0, 32, 1280, 720}, 720, {100, 10}, {0, 131, 1280, 12}},  // 1:1
        {{10, 40, 640, 360}, 720, {101, 10}, {10, 89, 640, 8}},    // halved
        {{0, 32, 1920, 1440}, 720, {0, 1}, {0, 32, 1920, 3}},      // doubled, cut at the top
        {{0, 32, 100, 50}, 50, {49, 1}, {0, 80, 100, 2}},          // cut at the bottom
        {{0, 32, 100, 50}, 50, {}, {}},                            // nothing changed
        {{0, 32, 0, 0}, 50, {0, 50}, {}},                          // no destination
    };
    for (const Case& c : cases) {
        EXPECT_EQ(changed_destination(c.dest, c.picture_height, c.rows), c.expected)
            << c.dest.width << "x" << c.dest.height << " rows " << c.rows.top;
    }
}

}  // namespace
}  // namespace kelu::render
