// Who may start, resume or end a session: the verdict on a Hello in every state, and the memory
// of refusals.
#include <gtest/gtest.h>

#include "host/session_guard.h"

using namespace kelu::host;
using namespace std::chrono_literals;

TEST(SessionGuard, VerdictOnAHelloInEachState) {
    const std::string me = "111222333", other = "444555666";
    const auto session = [&](std::chrono::milliseconds silent, bool same_source = true,
                             bool threads = true) {
        GuardState s;
        s.session_active = true;
        s.client_id = me;
        s.silent = silent;
        s.same_source = same_source;
        s.threads_alive = threads;
        return s;
    };
    GuardState prompt;
    prompt.prompt_open = true;
    prompt.client_id = me;
    struct Case {
        const char* what;
        GuardState state;
        std::string client;
        HelloVerdict expected;
    };
    const Case cases[] = {
        {"idle", GuardState{}, other, HelloVerdict::Fresh},
        {"idle, no client ID", GuardState{}, "", HelloVerdict::Fresh},
        {"box open, its client repeats", prompt, me, HelloVerdict::Ignore},
        {"box open, someone else", prompt, other, HelloVerdict::Busy},
        {"box open, no client ID", prompt, "", HelloVerdict::Busy},
        {"stranger while the client talks", session(0ms), other, HelloVerdict::Busy},
        {"stranger just before the client counts as gone", session(7999ms), other,
         HelloVerdict::Busy},
        {"stranger after 8 s of silence", session(8000ms), other, HelloVerdict::ReplaceStale},
        {"no client ID while the client talks", session(100ms), "", HelloVerdict::Busy},
        {"client again, same source", session(100ms), me, HelloVerdict::Reconnect},
        {"client from a new source while it talks", session(2999ms, false), me,
         HelloVerdict::Ignore},
        {"client from a new source after 3 s", session(3000ms, false), me,
         HelloVerdict::Reconnect},
        {"client after the reconnect window", session(5000ms), me, HelloVerdict::ReplaceStale},
        {"client whose threads are gone", session(100ms, true, false), me,
         HelloVerdict::ReplaceStale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(judge_hello(c.state, c.client), c.expected);
    }
}

TEST(SessionGuard, RefusalsAreRememberedForThirtySecondsAndBounded) {
    RefusalMemory memory;  // the default span
    const auto t0 = RefusalMemory::Clock::now();
    memory.remember("111222333", t0);
    EXPECT_TRUE(memory.refused_recently("111222333", t0 + 29999ms));
    EXPECT_FALSE(memory.refused_recently("111222333", t0 + 30000ms));
    EXPECT_FALSE(memory.refused_recently("444555666", t0));
    // A second refusal starts the thirty seconds again.
    memory.remember("111222333", t0 + 20s);
    EXPECT_TRUE(memory.refused_recently("111222333", t0 + 45s));
    // A flood of IDs forgets the oldest, never grows past its capacity.
    for (int i = 0; i < 200; ++i) memory.remember(std::to_string(900000000 + i), t0 + 21s);
    EXPECT_FALSE(memory.refused_recently("111222333", t0 + 45s));
    EXPECT_TRUE(memory.refused_recently("900000199", t0 + 45s));
}

// Whoever asks, the person is not asked again at once after a No or a question left unanswered:
// the pause doubles while refusals go on, up to its longest, and an accepted session starts it
// afresh. A stranger cycling IDs and answered No at once gets at most 3 questions a minute.
TEST(SessionGuard, ConsentPausesGrowWithRefusalsAndEndWithAnAcceptedSession) {
    ConsentPause pause;  // 10 s, doubling to 5 min
    const auto t0 = ConsentPause::Clock::now();
    EXPECT_TRUE(pause.may_ask(t0));
    pause.refused(t0);
    EXPECT_FALSE(pause.may_ask(t0 + 9999ms));
    EXPECT_TRUE(pause.may_ask(t0 + 10s));
    pause.refused(t0 + 10s);
    EXPECT_FALSE(pause.may_ask(t0 + 29s));
    EXPECT_TRUE(pause.may_ask(t0 + 30s));

    // Asked as soon as allowed and refused each time: questions in the first minute.
    ConsentPause flood;
    int questions = 0;
    for (auto t = t0; t < t0 + 60s; t += 100ms) {
        if (!flood.may_ask(t)) continue;
        ++questions;
        flood.refused(t);
    }
    EXPECT_EQ(questions, 3);
    // The pause stops growing at five minutes.
    for (int i = 0; i < 20; ++i) flood.refused(t0 + 1h);
    EXPECT_FALSE(flood.may_ask(t0 + 1h + 299s));
    EXPECT_TRUE(flood.may_ask(t0 + 1h + 300s));

    flood.accepted();
    EXPECT_TRUE(flood.may_ask(t0 + 1h));
    flood.refused(t0 + 1h);
    EXPECT_TRUE(flood.may_ask(t0 + 1h + 10s));
}

TEST(SessionGuard, HellosAreLimitedPerAddressOnly) {
    HelloRate rate;  // 4 a second, bursts of 8
    const auto t0 = HelloRate::Clock::now();
    int passed = 0;
    for (int i = 0; i < 20; ++i) passed += rate.take("10.0.0.9", t0) ? 1 : 0;
    EXPECT_EQ(passed, 8);
    // Another address is not held back by the first one's flood.
    EXPECT_TRUE(rate.take("10.0.0.7", t0));
    // A Hello every 100 ms gets through at the steady rate.
    passed = 0;
    for (int i = 1; i <= 20; ++i) passed += rate.take("10.0.0.9", t0 + i * 100ms) ? 1 : 0;
    EXPECT_EQ(passed, 8);
    // Many addresses never grow the table past its capacity, and the newest keep their count.
    for (int i = 0; i < 1000; ++i) rate.take("10.1." + std::to_string(i), t0 + 3s);
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(rate.take("10.1.999", t0 + 3s));
    EXPECT_FALSE(rate.take("10.1.999", t0 + 3s));
}
