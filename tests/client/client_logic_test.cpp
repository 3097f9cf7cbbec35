// The client's pure pieces: Hello back-off, key tracking, mouse mapping, region pasting.
#include <gtest/gtest.h>

#include <vector>

#include "client/hello_schedule.h"
#include "client/input_forwarder.h"
#include "client/input_tracking.h"
#include "client/next_wake.h"
#include "client/stream_frame.h"
#include "client/stream_watch.h"
#include "protocol/messages.h"

using namespace kelu::client;
using namespace std::chrono_literals;
using kelu::protocol::InputKind;
using kelu::protocol::read_input_event;

namespace {

// Milliseconds after `start` at which Hellos go out when nobody answers: the first at 0, then
// whenever due, checked every millisecond for `span`.
std::vector<long> hello_times(HelloSchedule& s, HelloSchedule::Clock::time_point start,
                              std::chrono::milliseconds span, bool session_ended = false) {
    std::vector<long> times;
    if (session_ended) {
        s.session_ended(start);
    } else {
        times.push_back(0);
        s.started(start);
    }
    for (auto t = 0ms; t <= span; t += 1ms) {
        const auto now = start + t;
        if (s.due(now)) {
            times.push_back(static_cast<long>(t.count()));
            s.resent(now);
        }
    }
    return times;
}

}  // namespace

TEST(HelloSchedule, BacksOffFromTheFirstHelloInBothModes) {
    const auto start = HelloSchedule::Clock::time_point{} + 1h;
    HelloSchedule relay(true);
    EXPECT_EQ(hello_times(relay, start, 56s),
              (std::vector<long>{0, 2500, 5000, 10000, 20000, 32000, 44000, 56000}));
    HelloSchedule direct(false);
    EXPECT_EQ(hello_times(direct, start, 23s),
              (std::vector<long>{0, 1000, 2000, 4000, 8000, 13000, 18000, 23000}));
}

TEST(HelloSchedule, RestartsShortAfterASessionEnded) {
    const auto start = HelloSchedule::Clock::time_point{} + 1h;
    HelloSchedule relay(true);
    relay.started(start - 100s);
    relay.resent(start - 90s);  // grown before the session
    relay.connected_round();
    EXPECT_EQ(relay.interval(), 2500ms);
    // Due at once, then 1, 2, 4, 8, 12, 12 s apart.
    EXPECT_EQ(hello_times(relay, start, 39s, true),
              (std::vector<long>{0, 1000, 3000, 7000, 15000, 27000, 39000}));
    HelloSchedule direct(false);
    EXPECT_EQ(hello_times(direct, start, 17500ms, true),
              (std::vector<long>{0, 500, 1500, 3500, 7500, 12500, 17500}));
}

TEST(KeyTracker, ReleasesHeldKeysInCodeOrderWithTheirPressForm) {
    KeyTracker keys;
    keys.record(0x41, 0x1E, true, false, key_event_flags(0x1E, false, false));
    keys.record(0x11, 0x1D, true, false, key_event_flags(0x1D, true, false));
    keys.record(0x42, 0x30, true, false, key_event_flags(0x30, false, false));
    keys.record(0x42, 0x30, false, false, key_event_flags(0x30, false, false));
    keys.record(0x263A, 0, true, true, key_event_flags(0, false, true));  // a character
    keys.record(0x20, 0, true, true, key_event_flags(0, false, true));    // also a character
    keys.record(0x5B, 0, true, false, 0);  // pressed without scan code: still held
    EXPECT_EQ(keys.held(), (std::vector<KeyTracker::HeldKey>{
                               {0x11, 0x03, 0x1D}, {0x41, 0x02, 0x1E}, {0x5B, 0x00, 0}}));
    keys.clear();
    EXPECT_TRUE(keys.held().empty());
}

TEST(KeyFlags, CombineExtendedScanAndUnicode) {
    EXPECT_EQ(key_event_flags(0, false, false), 0);
    EXPECT_EQ(key_event_flags(0x1C, true, false), 3);
    EXPECT_EQ(key_event_flags(0, false, true), 4);
    EXPECT_EQ(key_event_flags(5, true, true), 7);
}

TEST(MouseMapping, OutsideThePictureScalesByTheClientAreaAndClamps) {
    struct Case {
        int x, y, cw, ch, pw, ph;
        RemotePoint want;
    } cases[] = {
        {500, 316, 1000, 632, 1920, 1080, {960, 540}},
        {999, 631, 1000, 632, 1920, 1080, {1918, 1078}},
        {1500, -20, 1000, 632, 1920, 1080, {1919, 0}},  // clamped both ways
        {-5, 2000, 1000, 632, 1920, 1080, {0, 1079}},
        {123, 45, 0, 632, 1920, 1080, {123, 45}},  // no client size: unchanged
        {123, 45, 1000, 632, 0, 0, {123, 45}},     // no picture: unchanged
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scale_by_client_area(c.x, c.y, c.cw, c.ch, c.pw, c.ph), c.want)
            << c.x << "," << c.y;
    }
}

TEST(MouseMapping, ReportBecomesOneRecordOfTheRightKind) {
    auto move = read_input_event(mouse_event_record({10, 20}, -1, false, 0));
    ASSERT_TRUE(move);
    EXPECT_EQ(move->kind, InputKind::MouseMove);
    EXPECT_EQ(move->x, 10);
    EXPECT_EQ(move->y, 20);
    auto right_up = read_input_event(mouse_event_record({7, 8}, 1, false, 0));
    ASSERT_TRUE(right_up);
    EXPECT_EQ(right_up->kind, InputKind::MouseButton);
    EXPECT_EQ(right_up->button, 1);
    EXPECT_FALSE(right_up->down);
    EXPECT_EQ(right_up->x, 7);
    auto wheel = read_input_event(mouse_event_record({7, 8}, -1, false, -120));
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->kind, InputKind::Wheel);
    EXPECT_EQ(wheel->wheel_delta, -120);

    MoveFilter filter;
    EXPECT_FALSE(filter.is_repeat({0, 0}));
    filter.sent({0, 0});
    EXPECT_TRUE(filter.is_repeat({0, 0}));
    EXPECT_FALSE(filter.is_repeat({0, 1}));
    filter.reset();
    EXPECT_FALSE(filter.is_repeat({0, 0}));
}

namespace {

// An input forwarder whose routes note what each way carried.
struct ForwarderRig {
    bool live = true;
    bool stream_up = true;
    std::vector<kelu::protocol::Bytes> datagrams, streamed;
    InputForwarder forwarder;
    explicit ForwarderRig(bool relay_mode)
        : forwarder({[this] { return live; },
                     [this](kelu::protocol::ByteView r) {
                         datagrams.emplace_back(r.begin(), r.end());
                         return true;
                     },
                     [this](kelu::protocol::ByteView r) {
                         if (!stream_up) return false;
                         streamed.emplace_back(r.begin(), r.end());
                         return true;
                     },
                     relay_mode}) {}
};

}  // namespace

TEST(InputForwarder, RoutesEachRecordByModeAndStream) {
    struct Case {
        bool relay, stream_up;
        std::size_t datagrams, streamed;
    } cases[] = {
        {true, true, 1, 1},    // through a relay: both ways
        {true, false, 1, 0},   // relay stream down: the datagram still goes
        {false, true, 0, 1},   // directly with a stream: the stream only
        {false, false, 1, 0},  // directly without one: the datagram
    };
    for (const Case& c : cases) {
        ForwarderRig rig(c.relay);
        rig.stream_up = c.stream_up;
        EXPECT_TRUE(rig.forwarder.send(kelu::protocol::build_lock()));
        EXPECT_EQ(rig.datagrams.size(), c.datagrams) << c.relay << c.stream_up;
        EXPECT_EQ(rig.streamed.size(), c.streamed) << c.relay << c.stream_up;
    }
    ForwarderRig ended(false);
    ended.live = false;
    EXPECT_FALSE(ended.forwarder.send(kelu::protocol::build_lock()));
    ended.forwarder.key(0x41, 0x1E, true, false, false);
    EXPECT_TRUE(ended.datagrams.empty() && ended.streamed.empty());
}

TEST(InputForwarder, ReleasesWhatItPressedAndDropsRepeatedMoves) {
    ForwarderRig rig(false);
    rig.stream_up = false;
    rig.forwarder.key(0x10, 0x2A, true, false, false);  // shift down
    rig.forwarder.key(0x41, 0x1E, true, false, false);
    rig.forwarder.key(0x41, 0x1E, false, false, false);
    rig.forwarder.mouse({5, 6}, -1, false, 0);
    rig.forwarder.mouse({5, 6}, -1, false, 0);    // same place: not sent
    rig.forwarder.mouse({5, 6}, 0, true, 0);      // a click there is
    rig.forwarder.mouse({5, 6}, -1, false, 120);  // and so is the wheel
    ASSERT_EQ(rig.datagrams.size(), 6u);
    rig.datagrams.clear();
    rig.forwarder.release_all_keys();
    ASSERT_EQ(rig.datagrams.size(), 1u);  // only shift was still down
    const auto up = read_input_event(rig.datagrams[0]);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->kind, InputKind::Key);
    EXPECT_EQ(up->key, 0x10);
    EXPECT_FALSE(up->down);
    rig.forwarder.release_all_keys();
    EXPECT_EQ(rig.datagrams.size(), 1u);  // nothing held any more
    rig.forwarder.forget_position();      // a new session: the same place is news to the host
    rig.forwarder.mouse({5, 6}, -1, false, 0);
    EXPECT_EQ(rig.datagrams.size(), 2u);
}

namespace {

DecodedFrame solid(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
    DecodedFrame f;
    f.width = w;
    f.height = h;
    f.stride = static_cast<std::int32_t>(w * 4);
    f.pixels.assign(std::size_t{w} * h * 4, value);
    return f;
}

std::uint8_t at(const DecodedFrame& f, std::uint32_t x, std::uint32_t y) {
    return f.pixels[std::size_t{y} * f.stride + x * 4];
}

}  // namespace

TEST(PasteRegion, OnlyWhollyInsideThePictureOfItsFullSize) {
    DecodedFrame frame = solid(100, 60, 7);
    ASSERT_TRUE(paste_region(frame, solid(50, 20, 200), 50, 40, 100, 60));
    EXPECT_EQ(at(frame, 49, 40), 7);
    EXPECT_EQ(at(frame, 50, 40), 200);
    EXPECT_EQ(at(frame, 99, 59), 200);
    EXPECT_EQ(at(frame, 50, 39), 7);
    // Hanging over an edge, wholly outside, at a negative place, or for a full size other than
    // the picture's (which a region never makes): refused, nothing written or allocated.
    struct Case {
        std::int64_t x, y;
        std::uint32_t fw, fh;
    };
    const Case refused[] = {{90, 50, 100, 60},
                            {100, 0, 100, 60},
                            {-1, 0, 100, 60},
                            {0, 0, 120, 80},
                            {0, 0, 16384, 16384}};
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " in " << c.fw << "x" << c.fh);
        EXPECT_FALSE(paste_region(frame, solid(20, 10, 99), c.x, c.y, c.fw, c.fh));
        EXPECT_EQ(frame.width, 100u);
        EXPECT_EQ(frame.pixels.size(), 100u * 60 * 4);
    }
    for (std::uint8_t b : frame.pixels) ASSERT_NE(b, 99);
    DecodedFrame empty;
    EXPECT_FALSE(paste_region(empty, solid(2, 2, 5), 1, 1, 8, 8));
    EXPECT_TRUE(empty.pixels.empty());
}

TEST(PasteRegion, RefusesSizesNoScreenHasWithoutAllocating) {
    const std::uint32_t sizes[][2] = {
        {65535, 65535}, {16385, 100}, {100, 16385}, {0, 600}, {800, 0}};
    for (const auto& s : sizes) {
        DecodedFrame frame = solid(100, 60, 7);
        EXPECT_FALSE(paste_region(frame, solid(10, 10, 1), 0, 0, s[0], s[1]))
            << s[0] << "x" << s[1];
        EXPECT_EQ(frame.width, 100u);
        EXPECT_EQ(frame.pixels.size(), 100u * 60 * 4);
        EXPECT_EQ(at(frame, 0, 0), 7);
    }
    EXPECT_TRUE(plausible_screen_size(16384, 16384));
    EXPECT_TRUE(plausible_screen_size(1, 1));
}

// A still screen with the host heard from is not a stall: the client asks for a picture after a
// long quiet and reconnects only when it does not come; with the host silent too, a quiet
// stream is reconnected after the short stall time.
TEST(StreamWatch, StillScreenAsksBeforeGivingTheStreamUp) {
    using std::chrono::seconds;
    using Action = StreamWatch::Action;
    const auto t0 = StreamWatch::Clock::now();
    struct Step {
        int at_s;
        int host_heard_s;  // when the host was last heard from
        Action expected;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"still screen, host heard, picture comes",
         {{7, 6, Action::None},
          {19, 18, Action::None},
          {20, 19, Action::AskForPicture},
          {25, 24, Action::None}}},
        {"still screen, host heard, asked picture never comes",
         {{20, 19, Action::AskForPicture},
          {25, 24, Action::None},
          {26, 25, Action::Reconnect},
          {27, 26, Action::None}}},
        {"host silent as well",
         {{5, -10, Action::None}, {6, -10, Action::Reconnect}, {7, -10, Action::None}}},
        {"host falls silent after being heard",
         {{10, 9, Action::None}, {18, 9, Action::Reconnect}}},
    };
    for (const auto& c : cases) {
        StreamWatch watch;
        watch.frame(t0);
        for (const Step& s : c.steps)
            EXPECT_EQ(watch.check(t0 + seconds(s.at_s), t0 + seconds(s.host_heard_s)), s.expected)
                << c.name << " at " << s.at_s << " s";
    }
    // A frame after the request clears it.
    StreamWatch watch;
    watch.frame(t0);
    EXPECT_EQ(watch.check(t0 + seconds(20), t0 + seconds(20)), Action::AskForPicture);
    watch.frame(t0 + seconds(22));
    EXPECT_EQ(watch.check(t0 + seconds(28), t0 + seconds(28)), Action::None);
    EXPECT_EQ(watch.check(t0 + seconds(42), t0 + seconds(42)), Action::AskForPicture);
}

// How long the client's loop sleeps for its timers: never a turn of 0 ms before a timer is due
// (a sub-millisecond remainder rounds up), 0 once one is, and never past the bound.
TEST(NextWake, SleepsUntilTheEarliestTimerInWholeMilliseconds) {
    using Clock = NextWake::Clock;
    const Clock::time_point now = Clock::now();
    struct Case {
        const char* what;
        std::vector<Clock::duration> timers;
        int want;
    };
    const std::vector<Case> cases = {
        {"no timer", {}, 1000},
        {"due now", {0ms}, 0},
        {"overdue", {-5s}, 0},
        {"a fraction of a millisecond away", {300us}, 1},
        {"just past a whole millisecond", {2ms + 1ns}, 3},
        {"the earliest of several", {40ms, 7ms, 2s}, 7},
        {"further than the bound", {10min}, 1000},
        {"further than an int of milliseconds", {std::chrono::hours(24 * 30)}, 1000},
    };
    for (const Case& c : cases) {
        NextWake wake;
        for (const Clock::duration d : c.timers) wake.at(now + d);
        EXPECT_EQ(wake.timeout_ms(now, 1000), c.want) << c.what;
    }
}
