// Counting each input event once across the datagram and relay-stream paths.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/input_dedupe.h"
#include "protocol/messages.h"

using namespace kelu::host;
using namespace std::chrono_literals;
using kelu::protocol::Bytes;
using Clock = InputDeduper::Clock;

namespace {

struct Arrival {
    Bytes payload;
    InputPath path;
    Clock::duration at;  // when the host received it; datagrams were also sent then
    std::optional<Clock::duration> sent = std::nullopt;  // a different sending time
};

// The payloads admitted, in order.
std::vector<Bytes> admitted(const std::vector<Arrival>& arrivals) {
    InputDeduper d;
    const Clock::time_point start = Clock::now();
    std::vector<Bytes> out;
    for (const Arrival& a : arrivals) {
        const auto sent =
            std::chrono::duration_cast<std::chrono::microseconds>(a.sent.value_or(a.at));
        // An arbitrary clock origin near the 32-bit wrap: the rule must survive it.
        const std::uint32_t sent_micros = 0xFFFF0000u + static_cast<std::uint32_t>(sent.count());
        if (d.admit(a.payload, a.path, start + a.at, sent_micros)) out.push_back(a.payload);
    }
    return out;
}

Bytes key(char c, bool down) { return kelu::protocol::build_key(std::uint16_t(c), down, 0, 0); }

constexpr auto D = InputPath::Datagram;
constexpr auto S = InputPath::Stream;

}  // namespace

TEST(InputDedupe, TextSentOnBothPathsIsTypedOnce) {
    // "hello" as key presses; the input thread drains the datagrams before the stream, so
    // the two copies of an event are never next to each other.
    std::vector<Arrival> arrivals;
    const std::string text = "hello";
    std::vector<Bytes> events;
    for (char c : text) {
        events.push_back(key(c, true));
        events.push_back(key(c, false));
    }
    for (std::size_t i = 0; i < events.size(); ++i)
        arrivals.push_back({events[i], D, std::chrono::milliseconds(i)});
    for (std::size_t i = 0; i < events.size(); ++i)
        arrivals.push_back({events[i], S, std::chrono::milliseconds(20 + i)});
    EXPECT_EQ(admitted(arrivals), events);
}

TEST(InputDedupe, FastKeyRepeatOnBothPathsRepeatsAsOftenAsSent) {
    std::vector<Arrival> arrivals;
    const Bytes down = key('A', true);
    for (int i = 0; i < 6; ++i) arrivals.push_back({down, D, std::chrono::milliseconds(28 * i)});
    for (int i = 0; i < 6; ++i)
        arrivals.push_back({down, S, std::chrono::milliseconds(28 * i + 3)});
    // Interleaved the other way round too.
    std::vector<Arrival> swapped = arrivals;
    for (auto& a : swapped) a.path = a.path == D ? S : D;
    EXPECT_EQ(admitted(arrivals).size(), 6u);
    EXPECT_EQ(admitted(swapped).size(), 6u);
}

TEST(InputDedupe, AnEventWhoseDatagramIsLostArrivesByTheStream) {
    const Bytes a = key('A', true), b = key('B', true), c = key('C', true);
    const std::vector<Arrival> arrivals = {
        {a, D, 0ms}, {c, D, 2ms},  // b's datagram lost
        {a, S, 5ms}, {b, S, 6ms}, {c, S, 7ms},
    };
    EXPECT_EQ(admitted(arrivals), (std::vector<Bytes>{a, c, b}));

    // A held key whose second datagram is lost still repeats three times.
    const std::vector<Arrival> repeat = {
        {a, D, 0ms}, {a, D, 56ms}, {a, S, 1ms}, {a, S, 29ms}, {a, S, 57ms},
    };
    EXPECT_EQ(admitted(repeat).size(), 3u);
}

TEST(InputDedupe, IdenticalEventsWithin15MsCountOnce) {
    const Bytes click = kelu::protocol::build_mouse_button(10, 10, 0, true);
    EXPECT_EQ(admitted({{click, D, 0ms}, {click, D, 10ms}}).size(), 1u);
    EXPECT_EQ(admitted({{click, D, 0ms}, {click, D, 20ms}}).size(), 2u);
    // The same pair sent on both paths: still once, and the twins of both are dropped.
    EXPECT_EQ(
        admitted({{click, D, 0ms}, {click, D, 10ms}, {click, S, 12ms}, {click, S, 22ms}}).size(),
        1u);
}

TEST(InputDedupe, RepeatsTheHostReceivesLateStillCount) {
    // Sent 28 ms apart, received together because the host's thread was busy.
    const Bytes r = key('R', true);
    EXPECT_EQ(admitted({{r, D, 50ms, 0ms}, {r, D, 50ms, 28ms}, {r, D, 51ms, 56ms}}).size(), 3u);
    // The stream copies read in one go pair with them and add nothing.
    EXPECT_EQ(admitted({{r, D, 50ms, 0ms}, {r, D, 50ms, 28ms}, {r, S, 60ms}, {r, S, 60ms}}).size(),
              2u);
    // Stream copies first (datagrams late): the stream never repeats an event by itself.
    EXPECT_EQ(admitted({{r, S, 0ms}, {r, S, 1ms}, {r, D, 80ms, 0ms}, {r, D, 80ms, 28ms}}).size(),
              2u);
}

TEST(InputDedupe, ACopyTooLateForItsTwinCountsAgain) {
    const Bytes a = key('A', true);
    EXPECT_EQ(admitted({{a, D, 0ms}, {a, S, InputDeduper::kPairWindow + 1ms}}).size(), 2u);
}

TEST(InputQueue, IsBounded) {
    InputQueue q(3);
    const Bytes e = key('x', true);
    const auto now = Clock::now();
    EXPECT_TRUE(q.push(e, now));
    EXPECT_TRUE(q.push(e, now));
    EXPECT_TRUE(q.push(e, now));
    EXPECT_FALSE(q.push(e, now));
    EXPECT_EQ(q.size(), 3u);
    InputQueue::Entry out;
    ASSERT_TRUE(q.pop(out));
    EXPECT_EQ(out.payload, e);
    EXPECT_TRUE(q.push(e, now));
    q.clear();
    EXPECT_FALSE(q.pop(out));
}
