/*
 * Checks how a screenshot's file name is built from date and time fields, and how a number is put
 * before the extension for further saves.
 */
#include <gtest/gtest.h>

#include "render/png_file.h"

TEST(ScreenshotName, DateAndTimeWithLeadingZeros) {
    EXPECT_EQ(kelu::render::screenshot_file_name(2025, 3, 4, 5, 6, 7),
              "KeluDesk_20250304_050607.png");
    EXPECT_EQ(kelu::render::screenshot_file_name(1999, 12, 31, 23, 59, 59),
              "KeluDesk_19991231_235959.png");
}

TEST(ScreenshotName, LaterSavesInTheSameSecondGetANumber) {
    const std::string base = "KeluDesk_20250304_050607.png";
    EXPECT_EQ(kelu::render::numbered_file_name(base, 1), base);
    EXPECT_EQ(kelu::render::numbered_file_name(base, 2), "KeluDesk_20250304_050607_2.png");
    EXPECT_EQ(kelu::render::numbered_file_name(base, 10), "KeluDesk_20250304_050607_10.png");
    // With no extension to stand before, the number goes at the end.
    EXPECT_EQ(kelu::render::numbered_file_name("shot", 3), "shot_3");
}
