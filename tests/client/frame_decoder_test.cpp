#include "client/frame_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kelu::client {
namespace {

using namespace std::chrono_literals;

// Stands in for the JPEG decoder (the platform one is exercised in the Windows tests): a
// "picture" is [number, width]; it decodes to width x 1 pixels whose first byte is the number.
// A decode can be held at a gate to play a slow decoder.
struct Bench {
    std::mutex mutex;
    std::condition_variable changed;
    bool gate_open = true;
    int decoding = 0;  // the number being decoded while the gate is shut
    std::vector<int> delivered;
    std::vector<std::thread::id> threads;
    int entered = 0, left = 0;

    FrameDecoder make() {
        return FrameDecoder(
            [this](protocol::ByteView jpeg, DecodedFrame& out) {
                std::unique_lock<std::mutex> lock(mutex);
                decoding = jpeg[0];
                changed.notify_all();
                changed.wait_for(lock, 10s, [this] { return gate_open; });
                out.width = jpeg[1];
                out.height = 1;
                out.stride = out.width * 4;
                out.pixels.assign(out.stride, jpeg[0]);
                return true;
            },
            [this](DecodedFrame& f, const FrameDecoder::Placement&) {
                std::lock_guard<std::mutex> lock(mutex);
                delivered.push_back(f.pixels[0]);
                threads.push_back(std::this_thread::get_id());
                changed.notify_all();
            },
            {[this] {
                 std::lock_guard<std::mutex> lock(mutex);
                 ++entered;
             },
             [this] {
                 std::lock_guard<std::mutex> lock(mutex);
                 ++left;
             }});
    }

    // Picture 1 (8 wide) submitted and held in its decode until open_gate().
    bool hold_first(FrameDecoder& decoder);
    void open_gate() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gate_open = true;
        }
        changed.notify_all();
    }

    bool wait_delivered(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return delivered.size() >= n; });
    }
};

void submit(FrameDecoder& d, int number, std::uint8_t width, std::uint16_t announced,
            const FrameDecoder::Placement& place = std::nullopt) {
    std::vector<std::uint8_t> jpeg{static_cast<std::uint8_t>(number), width};
    d.submit(jpeg, announced, 1, place);
}

bool Bench::hold_first(FrameDecoder& decoder) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        gate_open = false;
    }
    submit(decoder, 1, 8, 8);
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return decoding == 1; });
}

// While a key picture of LAN regions waits, a region does not replace it (the region would
// have nothing to be pasted into); a newer key does.
TEST(FrameDecoder, ARegionNeverReplacesAWaitingKey) {
    const protocol::RegionPlacement key{1, true, 8, 1, 0, 0, 8, 1};
    const protocol::RegionPlacement region{1, false, 8, 1, 2, 0, 4, 1};
    Bench bench;
    FrameDecoder decoder = bench.make();
    ASSERT_TRUE(bench.hold_first(decoder));
    submit(decoder, 2, 8, 8, key);
    submit(decoder, 3, 4, 4, region);  // dropped: the key waits
    bench.open_gate();
    ASSERT_TRUE(bench.wait_delivered(2));
    submit(decoder, 4, 4, 4, region);  // nothing waits now: it goes
    ASSERT_TRUE(bench.wait_delivered(3));
    decoder.stop();
    EXPECT_EQ(bench.delivered, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(decoder.dropped(), 1u);
}

TEST(FrameDecoder, WhileOneDecodesOnlyTheNewestWaitingPictureFollowsIt) {
    Bench bench;
    FrameDecoder decoder = bench.make();
    ASSERT_TRUE(bench.hold_first(decoder));
    for (int n : {2, 3, 4}) submit(decoder, n, 8, 8);
    bench.open_gate();
    ASSERT_TRUE(bench.wait_delivered(2));
    decoder.stop();
    EXPECT_EQ(bench.delivered, (std::vector<int>{1, 4}));
    EXPECT_EQ(decoder.dropped(), 2u);
    // Decoded away from the submitting thread, which set up and tore down once.
    for (auto id : bench.threads) EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_EQ(bench.entered, 1);
    EXPECT_EQ(bench.left, 1);
}

TEST(FrameDecoder, APictureOfAnotherSizeThanAnnouncedIsDropped) {
    Bench bench;
    FrameDecoder decoder = bench.make();
    submit(decoder, 1, 8, 9);  // decodes 8 wide, announced 9
    submit(decoder, 2, 8, 8);
    ASSERT_TRUE(bench.wait_delivered(1));
    decoder.stop();
    EXPECT_EQ(bench.delivered.back(), 2);
    EXPECT_EQ(std::count(bench.delivered.begin(), bench.delivered.end(), 1), 0);
}

TEST(FrameDecoder, AfterStopPicturesAreDecodedOnTheCallersThread) {
    Bench bench;
    FrameDecoder decoder = bench.make();
    decoder.stop();  // before any thread started: none ever starts
    submit(decoder, 5, 4, 4);
    ASSERT_EQ(bench.delivered, (std::vector<int>{5}));
    EXPECT_EQ(bench.threads[0], std::this_thread::get_id());
    EXPECT_EQ(bench.entered, 0);
}

}  // namespace
}  // namespace kelu::client
