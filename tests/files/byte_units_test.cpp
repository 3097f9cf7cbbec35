/*
 * Pins down the exact wording of sizes, speeds, remaining times and percentages, mostly at the
 * values where rounding or the choice of unit changes. Input that has no sensible answer must give
 * empty text instead of a misleading figure.
 */
#include "files/byte_units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelu::files {
namespace {

// Units step by 1024. Scaled values show one decimal below 100 and none from there on: 429496730
// bytes are 409.6 MB and read "410 MB".
TEST(ByteUnits, SizesReadAsAPersonExpects) {
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {99 * 1024 + 1000, "100 KB"},  // 99.98 KB rounds to a whole number
        {512 * 1024, "512 KB"},
        {1024 * 1024 - 20, "1.0 MB"},  // would read "1024 KB": the next unit instead
        {64ull << 20, "64.0 MB"},
        {1288490189, "1.2 GB"},
        {429496730, "410 MB"},
        {std::numeric_limits<std::uint64_t>::max(), "16.0 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(ByteUnits, SpeedsAndUnknownSpeeds) {
    EXPECT_EQ(format_speed(4.2 * 1024 * 1024), "4.2 MB/s");
    EXPECT_EQ(format_speed(100), "100 bytes/s");
    // A rate beyond the 64-bit range is held at a ceiling instead of overflowing.
    EXPECT_EQ(format_speed(1e30), "15.6 EB/s");
    for (double unknown : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_EQ(format_speed(unknown), "") << unknown;
}

// Part seconds round up before the units are chosen, so 59.5 becomes 60 and reads "1 min".
// Anything below the two largest units is dropped, as the 59 s after 3 d 4 h.
TEST(ByteUnits, TimesLeftRoundUpAndUseTwoUnits) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "1 s"},
        {0.2, "1 s"},
        {8, "8 s"},
        {59.5, "1 min"},
        {130, "2 min 10 s"},
        {3600, "1 h"},
        {3900, "1 h 5 min"},
        {86400 * 3 + 3600 * 4 + 59, "3 d 4 h"},
        {86400.0 * 400, "more than a year"},
        {1e300, "more than a year"},
        {-1, ""},
        {std::nan(""), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time_left(c.seconds), c.text) << c.seconds;
}

TEST(ByteUnits, PercentIsFlooredAndBounded) {
    // A total of zero must not be divided by.
    EXPECT_EQ(percent_of(0, 0), 0);
    EXPECT_EQ(percent_of(399, 1000), 39);
    EXPECT_EQ(percent_of(999, 1000), 99);  // never 100 before the end
    EXPECT_EQ(percent_of(1000, 1000), 100);
    EXPECT_EQ(percent_of(5000, 1000), 100);
    // Multiplying this count by 100 would overflow 64 bits. Half of an odd maximum is just under
    // 50 percent, hence 49.
    EXPECT_EQ(percent_of(std::numeric_limits<std::uint64_t>::max() / 2,
                         std::numeric_limits<std::uint64_t>::max()),
              49);
}

}  // namespace
}  // namespace kelu::files
