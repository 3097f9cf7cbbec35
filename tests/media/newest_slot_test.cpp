/*
 * Checks a one-place hand-over between a producer and a consumer: a put replaces whatever still
 * waits and counts it as dropped, and a take waits for a value up to a deadline. Exact counts are
 * checked on one thread, where the order of puts and takes is fixed. A second thread comes in to
 * test waking, and to test that taken and dropped values add up.
 */
#include "media/newest_slot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace kelu::media {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(NewestSlot, ConsumerGetsOnlyTheNewestAndOlderOnesCountAsDropped) {
    NewestSlot<int> slot;
    for (int v : {1, 2, 3}) {
        int value = v;
        slot.put(value);
    }
    int out = 0;
    // A deadline of now is enough, because the value already waits.
    ASSERT_TRUE(slot.take_until(out, Clock::now()));
    EXPECT_EQ(out, 3);
    EXPECT_EQ(slot.dropped(), 2u);
    // Taken once: nothing is waiting any more, and the wait ends at its deadline.
    EXPECT_FALSE(slot.take_until(out, Clock::now() + milliseconds(20)));
    EXPECT_EQ(out, 3);
}

TEST(NewestSlot, BuffersCirculateWithoutNewAllocations) {
    // Three buffers (the producer's, the slot's, the consumer's) go round, whether the
    // consumer keeps up or values are dropped.
    NewestSlot<std::vector<int>> slot;
    std::vector<int> producer, consumer;
    std::set<const int*> seen;
    for (int i = 0; i < 50; ++i) {
        // The buffer that comes back from put may be empty or an old one of 1000 values; only the
        // empty kind is filled, so allocations stop once the buffers go round.
        if (producer.size() != 1000) producer.assign(1000, 0);
        producer[0] = i;
        slot.put(producer);
        if (i % 3 != 0) {  // now and then two puts come before a take
            ASSERT_TRUE(slot.take_until(consumer, Clock::now()));
            EXPECT_EQ(consumer[0], i);
        }
        for (const auto* v : {&producer, &consumer})
            if (!v->empty()) seen.insert(v->data());
    }
    EXPECT_LE(seen.size(), 3u);
}

TEST(NewestSlot, CloseWakesAWaitingConsumerButWhatWaitsIsHandedOutFirst) {
    NewestSlot<int> slot;
    int out = 0;
    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(30));
        slot.close();
    });
    const auto t0 = Clock::now();
    EXPECT_FALSE(slot.take_until(out, t0 + std::chrono::seconds(10)));
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));  // woken, not timed out
    closer.join();

    slot.reopen();
    int value = 7;
    slot.put(value);
    // Closing after the put leaves the 7 to be taken; only then does a take return false.
    slot.close();
    EXPECT_TRUE(slot.take_until(out, Clock::now()));
    EXPECT_EQ(out, 7);
    EXPECT_FALSE(slot.take_until(out, Clock::now() + std::chrono::seconds(10)));

    // Reopening drops what waited.
    value = 8;
    slot.put(value);
    slot.reopen();
    EXPECT_FALSE(slot.take_until(out, Clock::now()));
}

TEST(NewestSlot, AcrossThreadsTheConsumerSeesRisingValuesEndingWithTheLast) {
    NewestSlot<int> slot;
    constexpr int kLast = 20000;
    std::thread producer([&] {
        for (int i = 1; i <= kLast; ++i) {
            int v = i;
            slot.put(v);
        }
        slot.close();
    });
    int out = 0, previous = 0, takes = 0;
    while (slot.take_until(out, Clock::now() + std::chrono::seconds(10))) {
        ASSERT_GT(out, previous);
        previous = out;
        ++takes;
    }
    producer.join();
    EXPECT_EQ(previous, kLast);
    // Each put ends up either taken or dropped, so 15000 takes must leave 5000 drops. The join
    // comes first, so the count is final.
    EXPECT_EQ(static_cast<std::uint64_t>(takes) + slot.dropped(),
              static_cast<std::uint64_t>(kLast));
}

}  // namespace
}  // namespace kelu::media
