// The relay's two forwarding paths, each run: spliced streams with batched datagrams ("fast")
// and buffered streams with one datagram per call ("portable"). Long frames arrive byte-exact
// through a slow reader, a reader that stops in the middle of a frame is cut off, a routed
// datagram flood leaves another session its turn, and the operator's counters say what moved.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include "relay_fixture.h"

namespace kelu::relay_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint8_t kPing = 48, kPong = 49, kInputEvents = 32;

// The figure after `label` in the relay's last line holding it.
std::optional<unsigned long long> last_figure(const std::string& out, const std::string& label) {
    const auto at = out.rfind(label);
    if (at == std::string::npos) return std::nullopt;
    return std::strtoull(out.c_str() + at + label.size(), nullptr, 10);
}

class Forwarding : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override {
        relay_.stop();
        if (HasFailure())
            std::fprintf(stderr, "--- relay output ---\n%s\n", relay_.output().c_str());
    }
    void open_session(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--forwarding", GetParam()});
        ASSERT_TRUE(relay_.start(args));
        ASSERT_TRUE(handshake(relay_, peers_));
        host_ = open_stream(relay_, peers_.host_id, 'H');
        client_ = open_stream(relay_, peers_.host_id, 'C');
        ASSERT_TRUE(host_.valid() && client_.valid());
    }
    bool fast() const { return std::string(GetParam()) == "fast"; }
    // Asks for the stats line (SIGUSR1) and waits for it.
    std::string stats_now() {
        const std::size_t before = relay_.output().size();
        ::kill(relay_.pid(), SIGUSR1);
        const auto end = Clock::now() + 3s;
        while (Clock::now() < end) {
            const std::string out = relay_.output();
            if (out.find("stats:", before) != std::string::npos) return out.substr(before);
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }
    // Bytes forwarded copy-free so far: every long body on the fast path, nothing otherwise.
    void expect_copy_free(std::size_t long_body_bytes) {
        const std::string line = stats_now();
        const auto spliced = last_figure(line, "copy-free ");
        ASSERT_TRUE(spliced) << line;
        if (fast())
            EXPECT_GE(*spliced, long_body_bytes * 9 / 10) << line;
        else
            EXPECT_EQ(*spliced, 0u) << line;
    }

    RelayProcess relay_;
    Peers peers_{"123456789", "987654321"};
    TcpPeer host_, client_;
};

TEST_P(Forwarding, LongFramesArriveByteExactThroughASlowReader) {
    open_session({"--stall-timeout", "1"});
    client_.shrink_receive_buffer(64 * 1024);
    // Whole pictures of a few hundred KiB with small regions between them, so that bodies are
    // spliced and headers read in turn, and input frames against the stream.
    Bytes stream;
    std::size_t long_bodies = 0;
    for (unsigned i = 0; i < 10; ++i) {
        const Bytes jpeg = random_bytes(300000 + 7919 * i, i);
        const Bytes f = full_frame(jpeg, 1920, 1080);
        stream.insert(stream.end(), f.begin(), f.end());
        long_bodies += jpeg.size();
        const Bytes r = region_frame(random_bytes(100 + i, 50 + i), 1920, 1080, 10, 20, 30, 40);
        stream.insert(stream.end(), r.begin(), r.end());
    }
    std::atomic<bool> written{false};
    std::thread writer([&] { written = host_.send_all(stream.data(), stream.size(), 10000ms); });
    // The client reads 16 KiB every 5 ms, far slower than the relay could deliver.
    Bytes got;
    const auto end = Clock::now() + 15s;
    while (got.size() < stream.size() && Clock::now() < end) {
        const auto b =
            client_.receive_exact(std::min<std::size_t>(16384, stream.size() - got.size()), 2000ms);
        if (!b) break;
        got.insert(got.end(), b->begin(), b->end());
        std::this_thread::sleep_for(5ms);
        if (got.size() % (16384 * 32) == 0) {
            EXPECT_TRUE(streams_pass(client_, host_, input_frame({3, 120, 0, 0, 0})));
        }
    }
    writer.join();
    EXPECT_TRUE(written);
    ASSERT_EQ(got.size(), stream.size());
    EXPECT_TRUE(got == stream);
    EXPECT_EQ(relay_.output().find("stopped reading"), std::string::npos);
    expect_copy_free(long_bodies);
    // The stream still stands at a frame boundary: a small frame follows unchanged.
    EXPECT_TRUE(streams_pass(host_, client_, full_frame(random_bytes(20000, 99), 640, 480)));
}

TEST_P(Forwarding, AReaderThatStopsInTheMiddleOfAFrameIsCutOff) {
    open_session({"--stall-timeout", "1"});
    client_.shrink_receive_buffer(64 * 1024);
    // One 8 MiB picture; the client takes the first 256 KiB and then reads no more.
    const Bytes f = full_frame(random_bytes(8 << 20, 3), 1920, 1080);
    // The kernel's buffers on the way may take the whole frame, so the write may finish.
    std::thread writer([&] { (void)host_.send_all(f.data(), f.size(), 6000ms); });
    const auto head = client_.receive_exact(256 * 1024, 3000ms);
    writer.join();
    ASSERT_TRUE(head);
    EXPECT_TRUE(std::equal(head->begin(), head->end(), f.begin()));
    EXPECT_TRUE(host_.closed_by_peer(5000ms));
    EXPECT_TRUE(relay_.wait_for_output("stopped reading"));
    expect_copy_free(200 * 1024);
    // The session's datagrams are untouched by the stream's end.
    EXPECT_TRUE(passes(relay_, peers_.client, peers_.host, message(kPing)));
}

TEST_P(Forwarding, ARoutedDatagramFloodLeavesAnotherSessionItsTurn) {
    open_session();
    // Another session's client sends input datagrams to its host as fast as it can; that host
    // does not read, so the relay both routes and sends the whole flood.
    Peers noisy("222333444", "555666777", "127.0.0.2", "127.0.0.3");
    ASSERT_TRUE(handshake(relay_, noisy));
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> flood{0};
    std::thread flooder([&] {
        const Bytes d = message(kInputEvents, {1, 10, 0, 0, 0, 20, 0, 0, 0});
        const auto end = Clock::now() + 20s;
        while (!done && Clock::now() < end) {
            for (int i = 0; i < 200; ++i)
                if (noisy.client.send_to(relay_.udp_port(), d)) ++flood;
            std::this_thread::sleep_for(5ms);
        }
    });
    std::this_thread::sleep_for(200ms);
    // Meanwhile the quiet session's datagrams and its stream both get through, every one.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(passes(relay_, peers_.client, peers_.host, message(kPing))) << i;
        EXPECT_TRUE(passes(relay_, peers_.host, peers_.client, message(kPong))) << i;
        EXPECT_TRUE(
            streams_pass(host_, client_, full_frame(random_bytes(200000, 10 + i), 1280, 720)))
            << i;
    }
    done = true;
    flooder.join();
    // The flood was routed, not refused wholesale.
    const std::string line = stats_now();
    const auto routed = last_figure(line, "datagrams routed ");
    ASSERT_TRUE(routed) << line;
    EXPECT_GT(*routed, flood / 4) << line << " (flood " << flood << ")";
}

INSTANTIATE_TEST_SUITE_P(Paths, Forwarding, ::testing::Values("fast", "portable"),
                         [](const auto& info) { return std::string(info.param); });

// --- the operator's counters -----------------------------------------------------------------

TEST(RelayStatsLine, CountsRefusalsAndDropsByReasonOnRequestAndOnItsInterval) {
    for (const char* every : {"0", "0.2"}) {
        SCOPED_TRACE(std::string("--stats ") + every);
        RelayProcess relay;
        ASSERT_TRUE(relay.start({"--stats", every}));
        Peers p("123456789", "987654321");
        ASSERT_TRUE(handshake(relay, p));
        // Two registrations for a session nobody announced, one for a client side from an
        // address the host never accepted, and a datagram from nobody the relay knows.
        EXPECT_EQ(register_stream(relay, "111111111", "VIDEO_HOST", 40000).rfind("ERROR", 0), 0u);
        EXPECT_EQ(register_stream(relay, "111111111", "VIDEO_HOST", 40001).rfind("ERROR", 0), 0u);
        EXPECT_EQ(
            register_stream(relay, p.host_id, "VIDEO_CLIENT", 40002, "127.0.0.9").rfind("ERROR", 0),
            0u);
        UdpPeer stranger;
        stranger.send_to(relay.udp_port(), message(kPing));
        const std::string expected =
            "refusals: registration not allowed 1, registration unknown session 2; drops: unknown "
            "sender 1";
        if (std::string(every) == "0") {
            EXPECT_FALSE(relay.wait_for_output("stats:", 500ms));  // only when asked
            ::kill(relay.pid(), SIGUSR1);
        }
        EXPECT_TRUE(relay.wait_for_output(expected, 3000ms));
        EXPECT_TRUE(relay.wait_for_output("sessions 0 (0 paired), hosts 1, clients 1", 100ms));
        relay.stop();
        if (HasFailure()) std::fprintf(stderr, "%s\n", relay.output().c_str());
    }
}

}  // namespace
}  // namespace kelu::relay_test
