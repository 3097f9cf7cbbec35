// kelu-relay against a third party on loopback: floods, slots held open, streams left unpaired,
// a log reader that stops, and a reader that is slow but keeps reading. A different source
// address is another 127.0.0.x address.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "relay_fixture.h"

namespace kelu::relay_test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint8_t kPing = 48, kPong = 49;

class RelayAttack : public ::testing::Test {
protected:
    void TearDown() override {
        relay_.resume_output();
        relay_.stop();
        if (HasFailure())
            std::fprintf(stderr, "--- relay output ---\n%s\n", relay_.output().c_str());
    }
    // An established session with both streams.
    void open_session(const std::vector<std::string>& args = {}) {
        ASSERT_TRUE(relay_.start(args));
        ASSERT_TRUE(handshake(relay_, peers_));
        host_ = open_stream(relay_, peers_.host_id, 'H');
        client_ = open_stream(relay_, peers_.host_id, 'C');
        ASSERT_TRUE(host_.valid() && client_.valid());
    }
    ::testing::AssertionResult session_works() {
        if (auto r = passes(relay_, peers_.client, peers_.host, message(kPing)); !r) return r;
        if (auto r = passes(relay_, peers_.host, peers_.client, message(kPong)); !r) return r;
        return streams_pass(host_, client_, full_frame(random_bytes(20000, ++seed_), 1280, 720));
    }
    RelayProcess relay_;
    Peers peers_{"123456789", "987654321"};
    TcpPeer host_, client_;
    unsigned seed_ = 500;
};

// Bytes the receiving side gets in `period` while the sending side writes as fast as it can.
std::size_t bytes_moved(TcpPeer& from, TcpPeer& to, std::chrono::milliseconds period) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const Bytes chunk(256 * 1024, 0x5A);
        while (!stop && from.send_all(chunk.data(), chunk.size(), 500ms)) {
        }
    });
    std::vector<char> buf(1 << 20);
    std::size_t got = 0;
    const auto end = Clock::now() + period;
    while (Clock::now() < end) {
        pollfd p{to.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(to.fd(), buf.data(), buf.size(), 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    stop = true;
    writer.join();
    // Take what is still on its way, so the stream ends on a frame boundary of ours.
    while (true) {
        pollfd p{to.fd(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0 || ::recv(to.fd(), buf.data(), buf.size(), 0) <= 0) break;
    }
    return got;
}

TEST_F(RelayAttack, AStoppedLogReaderDoesNotStopForwarding) {
    // One client calls 150 hosts in turn: more than the scan limit lets one address name.
    open_session({"--summary", "0.5", "--max-targets-per-minute", "1000",
                  "--hello-rate-per-address", "10000"});
    relay_.pause_output();
    // Sessions coming and going write far more log lines than the stalled pipe holds.
    UdpPeer client;
    for (int i = 0; i < 150; ++i) {
        const std::string id = std::to_string(400000000 + i);
        UdpPeer host;
        host.send_to(relay_.udp_port(), announce(id));
        ASSERT_TRUE(passes(relay_, client, host, hello(id, "888888888"))) << i;
        ASSERT_TRUE(passes(relay_, host, client, hello_ack(id, "888888888"))) << i;
    }
    EXPECT_TRUE(session_works());
    // Once the reader reads again, the lines come through.
    relay_.resume_output();
    EXPECT_TRUE(relay_.wait_for_output("session 400000149: host accepted client", 5000ms));
    EXPECT_TRUE(relay_.wait_for_output("summary:", 3000ms));
}

TEST_F(RelayAttack, AnAnnounceFloodDoesNotStopAStream) {
    open_session();
    // Another source announces fresh IDs at about 40 000 per second, switched on and off; the
    // best second of each kind is compared, which keeps other load on the machine out of it.
    std::atomic<bool> flooding{false}, done{false};
    std::thread flood([&] {
        UdpPeer flooder("127.0.0.2");
        std::mt19937 rng{7};
        const auto end = Clock::now() + 10s;
        while (!done && Clock::now() < end) {
            if (flooding)
                for (int i = 0; i < 400; ++i)
                    flooder.send_to(relay_.udp_port(),
                                    announce(std::to_string(100000000 + rng() % 800000000)));
            std::this_thread::sleep_for(10ms);
        }
    });
    std::size_t quiet = 0, flooded = 0;
    for (int round = 0; round < 2; ++round) {
        flooding = false;
        quiet = std::max(quiet, bytes_moved(host_, client_, 1000ms));
        flooding = true;
        std::this_thread::sleep_for(100ms);
        flooded = std::max(flooded, bytes_moved(host_, client_, 1000ms));
    }
    done = true;
    flood.join();
    std::printf("stream bytes in 1 s: quiet %zu, under an announce flood %zu\n", quiet, flooded);
    // The stream keeps moving under the flood; how large its share is, is a figure for the relay
    // benchmark, not an assertion on a shared machine.
    EXPECT_GT(flooded, 0u);
}

TEST_F(RelayAttack, OneAddressCannotKeepAnotherFromPairing) {
    raise_descriptor_limit();
    ASSERT_TRUE(relay_.start({"--max-video-connections", "150", "--pending-timeout", "30"}));
    const char* attacker = "127.0.0.9";
    // Host streams of the attacker's own host IDs that never get a partner, each sending.
    std::vector<std::unique_ptr<TcpPeer>> held;
    std::vector<std::unique_ptr<UdpPeer>> fake_hosts;
    int registered = 0;
    for (int i = 0; i < 20; ++i) {
        fake_hosts.push_back(std::make_unique<UdpPeer>(attacker));
        fake_hosts.back()->send_to(relay_.udp_port(), announce(std::to_string(600000000 + i)));
    }
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 20; ++i) {
        auto s = std::make_unique<TcpPeer>(
            open_stream(relay_, std::to_string(600000000 + i), 'H', attacker));
        if (!s->valid()) continue;
        ++registered;
        s->send_all(full_frame(random_bytes(30000, i), 64, 64));
        held.push_back(std::move(s));
    }
    EXPECT_EQ(registered, 20);
    // Signaling connections that never speak, beyond the relay's global number.
    for (int i = 0; i < 1100; ++i) {
        auto c = std::make_unique<TcpPeer>();
        if (c->connect(relay_.signaling_port(), attacker)) held.push_back(std::move(c));
    }
    // Video connections that never register, as many as the relay's global number.
    for (int i = 0; i < 150; ++i) {
        auto c = std::make_unique<TcpPeer>();
        if (c->connect(relay_.video_port(), attacker)) held.push_back(std::move(c));
    }

    // Another address still gets its session paired.
    Peers p("123456789", "987654321");
    ASSERT_TRUE(handshake(relay_, p));
    TcpPeer host = open_stream(relay_, p.host_id, 'H');
    TcpPeer client = open_stream(relay_, p.host_id, 'C');
    ASSERT_TRUE(host.valid() && client.valid());
    EXPECT_TRUE(streams_pass(host, client, full_frame(random_bytes(10000, 99), 640, 480)));
    EXPECT_TRUE(streams_pass(client, host, input_frame({16})));
    EXPECT_TRUE(relay_.wait_for_output("from one address"));

    // An unregistered connection that closes gives its slot back at once, not at its deadline.
    TcpPeer quitter;
    ASSERT_TRUE(quitter.connect(relay_.video_port(), "127.0.0.10"));
    std::this_thread::sleep_for(100ms);
    quitter.close();
    EXPECT_TRUE(relay_.wait_for_output("closed before registering", 3000ms));
}

TEST_F(RelayAttack, AnUnpairedStreamIsNotReadButItsCloseIsNoticed) {
    ASSERT_TRUE(relay_.start());
    ASSERT_TRUE(handshake(relay_, peers_));
    TcpPeer host = open_stream(relay_, peers_.host_id, 'H');
    ASSERT_TRUE(host.valid());
    // The host writes a frame before any client is there: it stays in the kernel, unread.
    const Bytes frame = full_frame(random_bytes(60000, 40), 800, 600);
    ASSERT_TRUE(host.send_all(frame));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(unread_bytes(relay_.video_port(), host.local_port()),
              static_cast<long>(frame.size()));
    // When the client arrives, the frame reaches it whole.
    TcpPeer client = open_stream(relay_, peers_.host_id, 'C');
    ASSERT_TRUE(client.valid());
    const auto got = client.receive_exact(frame.size());
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == frame);

    // A lonely stream whose peer goes away, with bytes still waiting, is let go long before
    // its unpaired time-out (60 s).
    Peers other("222333444", "555666777");
    ASSERT_TRUE(handshake(relay_, other));
    TcpPeer lonely = open_stream(relay_, other.host_id, 'H');
    ASSERT_TRUE(lonely.valid());
    ASSERT_TRUE(lonely.send_all(full_frame(random_bytes(5000, 41), 64, 64)));
    std::this_thread::sleep_for(200ms);
    lonely.close();
    EXPECT_TRUE(relay_.wait_for_output("VIDEO_HOST of session 222333444 from", 4000ms));
    EXPECT_TRUE(relay_.wait_for_output("session 222333444 ended", 4000ms));
}

TEST_F(RelayAttack, ASlowButMovingReaderIsNotCutOff) {
    open_session({"--stall-timeout", "1"});
    client_.shrink_receive_buffer();
    // The host writes far more than the sockets hold; the client reads 4 KiB every 100 ms.
    const Bytes data = random_bytes(8 << 20, 42);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::size_t at = 0;
        while (!stop && at < data.size()) {
            const std::size_t n = std::min<std::size_t>(64 * 1024, data.size() - at);
            if (host_.send_all(data.data() + at, n, 200ms)) at += n;
        }
    });
    std::size_t got = 0;
    bool intact = true;
    const auto end = Clock::now() + 4s;
    while (Clock::now() < end) {
        const auto b = client_.receive_exact(4096, 1000ms);
        if (!b) break;
        intact = intact && std::equal(b->begin(), b->end(), data.begin() + got);
        got += b->size();
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(intact);
    EXPECT_GE(got, 30u * 4096);  // it kept reading for the whole time
    EXPECT_EQ(relay_.output().find("stopped reading"), std::string::npos);
}

TEST_F(RelayAttack, QuotasPerSourceAddressAndHelloRatePerHost) {
    raise_descriptor_limit();
    open_session();
    // One address announces more host IDs than it may hold: the last ones are not known.
    std::vector<std::unique_ptr<UdpPeer>> hosts;
    for (int i = 0; i < 300; ++i) {
        hosts.push_back(std::make_unique<UdpPeer>("127.0.0.3"));
        hosts.back()->send_to(relay_.udp_port(), announce(std::to_string(700000000 + i)));
    }
    std::this_thread::sleep_for(300ms);
    UdpPeer asker("127.0.0.4");
    EXPECT_TRUE(passes(relay_, asker, *hosts.front(), hello("700000000", "111111111")));
    asker.send_to(relay_.udp_port(), hello("700000299", "111111111"));
    EXPECT_FALSE(hosts.back()->receive(300ms));
    // Another address is not affected by that one's quota.
    Peers fresh("800000001", "800000002", "127.0.0.5", "127.0.0.5");
    EXPECT_TRUE(handshake(relay_, fresh));

    // Strangers' Hellos to one host from many ports: only a bounded number gets through, and
    // the session's own client is never held back.
    std::vector<std::unique_ptr<UdpPeer>> strangers;
    for (int i = 0; i < 100; ++i) {
        strangers.push_back(std::make_unique<UdpPeer>("127.0.0.6"));
        strangers.back()->send_to(relay_.udp_port(),
                                  hello(peers_.host_id, std::to_string(900000000 + i)));
    }
    int reached = 0;
    while (peers_.host.receive(300ms)) ++reached;
    EXPECT_LT(reached, 50);
    EXPECT_GT(reached, 0);
    EXPECT_TRUE(
        passes(relay_, peers_.client, peers_.host, hello(peers_.host_id, peers_.client_id)));
    EXPECT_TRUE(session_works());
}

}  // namespace
}  // namespace kelu::relay_test
