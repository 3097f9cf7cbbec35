// The host's pure rules: viewer stream settings, pacing and the pointer arithmetic.
#include <gtest/gtest.h>

#include <optional>

#include "host/pointer_mapping.h"
#include "host/stream_settings.h"
#include "host/video_rules.h"
#include "protocol/bytes.h"

using namespace kelu::host;
using kelu::protocol::Bytes;

TEST(StreamSettings, ExamplesFromTheViewer) {
    struct Case {
        Bytes payload;
        std::optional<ViewerStreamSettings> expected;
    };
    const Case cases[] = {
        // Preset 0 means no width limit; 0 becomes 1280.
        {{0, 0, 0, 0, 0, 0, 0, 0}, ViewerStreamSettings{1280, 95, 25, false}},
        // Preset 2, width 1280, quality 50, adaptive, automatic resolution for an 800 px viewer.
        {{2, 3, 0x00, 0x05, 50, 0, 0x20, 0x03}, ViewerStreamSettings{800, 50, 16, true}},
        // A viewer narrower than 640 is not honoured.
        {{2, 3, 0x00, 0x05, 50, 0, 0x58, 0x02}, ViewerStreamSettings{1280, 50, 16, true}},
        // Without the automatic-resolution flag the viewer width is ignored.
        {{2, 1, 0x00, 0x05, 50, 0, 0x20, 0x03}, ViewerStreamSettings{1280, 50, 16, true}},
        // Seven bytes carry no viewer width.
        {{2, 3, 0x00, 0x05, 50, 0, 0x20}, ViewerStreamSettings{1280, 50, 16, true}},
        // Preset 1 and an unknown preset.
        {{1, 0, 0, 0}, ViewerStreamSettings{1280, 68, 22, false}},
        {{9, 0, 0x80, 0x07, 0}, ViewerStreamSettings{1920, 62, 16, false}},
        // Too short: ignored.
        {{2, 3, 0}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.payload));
        EXPECT_EQ(parse_stream_settings(c.payload), c.expected);
    }
}

TEST(Pacing, AdaptiveStretchesASlowHostToAtMost33Ms) {
    double avg = 50;  // smoothed production time already at 50 ms
    EXPECT_EQ(paced_interval_ms(50, 16, true, avg), 33);
    EXPECT_DOUBLE_EQ(avg, 50);

    avg = 40;
    EXPECT_EQ(paced_interval_ms(40, 16, true, avg), 16);

    // The first sample is taken as it is; later ones are smoothed 1:9.
    avg = 0;
    EXPECT_EQ(paced_interval_ms(60, 16, true, avg), 33);
    EXPECT_DOUBLE_EQ(avg, 60);
    // 10 * 0.1 + 60 * 0.9 = 55: still slow.
    EXPECT_EQ(paced_interval_ms(10, 16, true, avg), 33);
    EXPECT_DOUBLE_EQ(avg, 55);
}

TEST(Pacing, WithoutAdaptiveTheTargetAndAverageStay) {
    double avg = 80;
    EXPECT_EQ(paced_interval_ms(90, 16, false, avg), 16);
    EXPECT_DOUBLE_EQ(avg, 80);
    // A longer configured interval is never shortened.
    avg = 100;
    EXPECT_EQ(paced_interval_ms(100, 40, true, avg), 40);
}

TEST(PointerMapping, FrameToScreen) {
    // A 1280 x 720 frame of a 2560 x 1440 screen at (0, 0).
    EXPECT_EQ(frame_to_screen(1279, 719, 2560, 1440, 1280, 720, 0, 0), (ScreenPoint{2558, 1438}));
    EXPECT_EQ(normalise_absolute(2558, 0, 2560), 65509);
    // Unknown frame size: no scaling; clamped into the capture; moved by the origin.
    EXPECT_EQ(frame_to_screen(5000, -7, 1920, 1080, 0, 0, -1920, 0), (ScreenPoint{-1, 0}));
    EXPECT_EQ(normalise_absolute(-1920, -1920, 3840), 0);
    EXPECT_EQ(normalise_absolute(9999, 0, 1920), 65535);
}

TEST(PointerMapping, OnePixelScreenDoesNotDivideByZero) {
    // Without the guard this divides by zero (w - 1 == 0).
    EXPECT_EQ(normalise_absolute(0, 0, 1), 0);
    EXPECT_EQ(normalise_absolute(5, 0, 1), 0);
    EXPECT_EQ(normalise_absolute(5, 0, 0), 0);
    EXPECT_EQ(frame_to_screen(3, 3, 1, 1, 0, 0, 0, 0), (ScreenPoint{3, 3}));
}
