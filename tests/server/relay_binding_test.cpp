// A session's privileges at the relay follow the host's decision, and its stream is bound to the
// session by the host's ticket: strangers who know the host's ID, got a HelloAck, or share the
// client's public address cannot join, park, or crowd out anything.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "relay_fixture.h"

namespace kelu::relay_test {
namespace {

constexpr std::uint8_t kPing = 48, kSealed = 96;
const std::string kTicket = "00112233445566778899aabbccddeeff";
const std::string kOtherTicket = "ffeeddccbbaa99887766554433221100";
constexpr const char* kRefused = "ERROR not allowed\n";

class RelayBinding : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay_.start()); }
    void TearDown() override {
        relay_.stop();
        if (HasFailure())
            std::fprintf(stderr, "--- relay output ---\n%s\n", relay_.output().c_str());
    }
    // The host announces and answers the client's Hello (no decision yet).
    ::testing::AssertionResult named(Peers& p, UdpPeer& client, const std::string& client_id) {
        p.host.send_to(relay_.udp_port(), announce(p.host_id));
        if (auto r = passes(relay_, client, p.host, hello(p.host_id, client_id)); !r)
            return r << " (Hello)";
        return passes(relay_, p.host, client, secure_hello_ack(p.host_id, client_id, false))
               << " (HelloAck)";
    }
    std::string client_registration(const char* source, const std::string& ticket) {
        return register_stream(relay_, peers_.host_id, "VIDEO_CLIENT", 40000, source, ticket);
    }
    RelayProcess relay_;
    Peers peers_{"123456789", "987654321"};
};

TEST_F(RelayBinding, AHelloAckGrantsNothingUntilTheHostDecides) {
    // A stranger got its HelloAck: it is answered, not accepted.
    UdpPeer stranger("127.0.0.7");
    ASSERT_TRUE(named(peers_, stranger, "555555555"));
    EXPECT_EQ(register_stream(relay_, peers_.host_id, "VIDEO_CLIENT", 40000, "127.0.0.7"),
              kRefused);
    // Its Hellos share the limits like anybody's: a burst, then nothing for a while.
    for (int i = 0; i < 30; ++i)
        stranger.send_to(relay_.udp_port(), hello(peers_.host_id, "555555555"));
    int reached = 0;
    while (peers_.host.receive(300ms)) ++reached;
    EXPECT_LE(reached, 10);

    // The real client's handshake: named, then the host's flagged HelloAck decides.
    ASSERT_TRUE(named(peers_, peers_.client, peers_.client_id));
    EXPECT_EQ(client_registration("127.0.0.1", ""), kRefused);
    ASSERT_TRUE(passes(relay_, peers_.host, peers_.client,
                       secure_hello_ack(peers_.host_id, peers_.client_id, true)));
    EXPECT_TRUE(relay_.wait_for_output("host accepted client"));
    // Now only this client talks to the host, and the host only to it.
    ASSERT_TRUE(passes(relay_, peers_.host, peers_.client, message(kSealed, Bytes(30, 1))));
    ASSERT_TRUE(stranger.send_to(relay_.udp_port(), message(kSealed, Bytes(30, 2))));
    EXPECT_FALSE(peers_.host.receive(300ms));
    EXPECT_TRUE(passes(relay_, peers_.client, peers_.host, message(kPing)));
    // The accepted client's own Hello (a reconnect) is never held back.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(
            passes(relay_, peers_.client, peers_.host, hello(peers_.host_id, peers_.client_id)))
            << i;

    // A refusal naming the client takes its privileges away again.
    ASSERT_TRUE(passes(
        relay_, peers_.host, peers_.client,
        message(255, protocol::build_refusal(protocol::kByeRejected, "no", peers_.client_id))));
    EXPECT_EQ(client_registration("127.0.0.1", ""), kRefused);
}

TEST_F(RelayBinding, AnOlderHostDecidesWithItsFirstSessionDatagram) {
    // An encrypted host that does not flag: its first sealed datagram after the HelloAck (its
    // clear pings to the relay decide nothing).
    ASSERT_TRUE(named(peers_, peers_.client, peers_.client_id));
    ASSERT_TRUE(passes(relay_, peers_.host, peers_.client, message(kPing)));  // to the relay
    EXPECT_EQ(client_registration("127.0.0.1", ""), kRefused);
    ASSERT_TRUE(passes(relay_, peers_.host, peers_.client, message(kSealed, Bytes(30, 1))));
    EXPECT_EQ(client_registration("127.0.0.1", "").rfind("OK ", 0), 0u);

    // A clear-text host answers with its HelloAck only once it has accepted.
    Peers old("222333444", "444333222", "127.0.0.1", "127.0.0.9");
    old.host.send_to(relay_.udp_port(), announce(old.host_id));
    ASSERT_TRUE(passes(relay_, old.client, old.host, hello(old.host_id, old.client_id)));
    EXPECT_EQ(register_stream(relay_, old.host_id, "VIDEO_CLIENT", 40001, "127.0.0.9"), kRefused);
    ASSERT_TRUE(passes(relay_, old.host, old.client, hello_ack(old.host_id, old.client_id)));
    EXPECT_EQ(
        register_stream(relay_, old.host_id, "VIDEO_CLIENT", 40001, "127.0.0.9").rfind("OK ", 0),
        0u);
}

TEST_F(RelayBinding, TheStreamPairsOnlyWithTheHostsTicket) {
    // A stranger parked before the session: it was answered, never accepted.
    UdpPeer stranger("127.0.0.7");
    ASSERT_TRUE(named(peers_, stranger, "555555555"));
    TcpPeer parked;
    ASSERT_TRUE(parked.connect(relay_.video_port(), "127.0.0.7"));
    EXPECT_EQ(register_stream(relay_, peers_.host_id, "VIDEO_CLIENT", parked.local_port(),
                              "127.0.0.7", kOtherTicket),
              kRefused);

    ASSERT_TRUE(named(peers_, peers_.client, peers_.client_id));
    ASSERT_TRUE(passes(relay_, peers_.host, peers_.client,
                       secure_hello_ack(peers_.host_id, peers_.client_id, true)));
    TcpPeer host = open_stream(relay_, peers_.host_id, 'H', "127.0.0.1", kTicket);
    ASSERT_TRUE(host.valid());

    // Strangers behind the client's own address: no ticket, or the wrong one, is refused with
    // its reason, and nothing is parked.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client_registration("127.0.0.1", ""), "ERROR missing stream ticket\n");
        EXPECT_EQ(client_registration("127.0.0.1", kOtherTicket), "ERROR wrong stream ticket\n");
    }
    TcpPeer client = open_stream(relay_, peers_.host_id, 'C', "127.0.0.1", kTicket);
    ASSERT_TRUE(client.valid());
    const Bytes picture = full_frame(random_bytes(30000, 7), 1280, 720);
    EXPECT_TRUE(streams_pass(host, client, picture));
    EXPECT_TRUE(streams_pass(client, host, input_frame(random_bytes(40, 8))));

    // Mid-session, three strangers from the client's address with junk: refused, and a
    // connection that skips the registration reads nothing and is closed.
    std::vector<TcpPeer> junk(3);
    for (auto& j : junk) {
        ASSERT_TRUE(j.connect(relay_.video_port()));
        EXPECT_EQ(register_stream(relay_, peers_.host_id, "VIDEO_CLIENT", j.local_port(),
                                  "127.0.0.1", kOtherTicket),
                  "ERROR wrong stream ticket\n");
        const char role = 'C';
        j.send_all(&role, 1);
        j.send_all(input_frame(random_bytes(40, 9)));
    }
    EXPECT_TRUE(streams_pass(host, client, picture));
    for (auto& j : junk) EXPECT_EQ(j.receive_until_closed(12000ms), "");
    EXPECT_TRUE(streams_pass(client, host, input_frame(random_bytes(40, 10))));

    // The session resumes with a new ticket: the host's new stream closes the client's old
    // one, and the client joins again with the new ticket only.
    const std::string resumed = "0123456789abcdef0123456789abcdef";
    TcpPeer host2 = open_stream(relay_, peers_.host_id, 'H', "127.0.0.1", resumed);
    ASSERT_TRUE(host2.valid());
    EXPECT_TRUE(client.closed_by_peer());
    EXPECT_EQ(client_registration("127.0.0.1", kTicket), "ERROR wrong stream ticket\n");
    TcpPeer client2 = open_stream(relay_, peers_.host_id, 'C', "127.0.0.1", resumed);
    ASSERT_TRUE(client2.valid());
    EXPECT_TRUE(streams_pass(host2, client2, picture));
}

TEST_F(RelayBinding, FileStreamsPairOnTheFilePortWithTheSameTicket) {
    ASSERT_TRUE(named(peers_, peers_.client, peers_.client_id));
    ASSERT_TRUE(passes(relay_, peers_.host, peers_.client,
                       secure_hello_ack(peers_.host_id, peers_.client_id, true)));
    TcpPeer video_host = open_stream(relay_, peers_.host_id, 'H', "127.0.0.1", kTicket);
    TcpPeer file_host = open_stream(relay_, peers_.host_id, 'H', "127.0.0.1", kTicket, true);
    ASSERT_TRUE(video_host.valid() && file_host.valid());
    // A file registration takes the file port only, and only with the session's ticket.
    EXPECT_EQ(
        register_stream(relay_, peers_.host_id, "FILE_CLIENT", 40001, "127.0.0.1", kOtherTicket),
        "ERROR wrong stream ticket\n");
    TcpPeer misplaced;
    ASSERT_TRUE(misplaced.connect(relay_.video_port()));
    EXPECT_EQ(register_stream(relay_, peers_.host_id, "FILE_CLIENT", misplaced.local_port(),
                              "127.0.0.1", kTicket)
                  .rfind("OK ", 0),
              0u);
    const char role = 'C';
    misplaced.send_all(&role, 1);
    EXPECT_EQ(misplaced.receive_until_closed(12000ms), "");

    TcpPeer video_client = open_stream(relay_, peers_.host_id, 'C', "127.0.0.1", kTicket);
    TcpPeer file_client = open_stream(relay_, peers_.host_id, 'C', "127.0.0.1", kTicket, true);
    ASSERT_TRUE(video_client.valid() && file_client.valid());
    // Each stream reaches its own partner: files never arrive on the video stream.
    const Bytes chunk = file_frame(random_bytes(65536, 11));
    EXPECT_TRUE(streams_pass(file_client, file_host, chunk));
    EXPECT_TRUE(streams_pass(file_host, file_client, file_frame(random_bytes(30, 12))));
    EXPECT_TRUE(streams_pass(video_host, video_client, full_frame(random_bytes(3000, 13), 64, 64)));
    // The operator's log tells the two kinds of stream apart.
    const std::string log = relay_.output();
    EXPECT_NE(log.find("file FILE_CLIENT of session " + peers_.host_id), std::string::npos) << log;
    EXPECT_NE(log.find("video VIDEO_CLIENT of session " + peers_.host_id), std::string::npos);
    EXPECT_EQ(log.find("video FILE_"), std::string::npos);
    EXPECT_EQ(log.find("file VIDEO_"), std::string::npos);
}

TEST_F(RelayBinding, AStrangersHelloFloodLeavesOtherAddressesTheirHellos) {
    peers_.host.send_to(relay_.udp_port(), announce(peers_.host_id));
    ASSERT_TRUE(relay_.wait_for_output(peers_.host_id));
    std::atomic<bool> done{false};
    std::thread flood([&] {
        UdpPeer flooder("127.0.0.8");
        while (!done) {
            flooder.send_to(relay_.udp_port(), hello(peers_.host_id, "555555555"));
            std::this_thread::sleep_for(10ms);
        }
    });
    // The real client's Hellos, on its back-off schedule, all reach the host.
    int reached = 0;
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(500ms);
        const Bytes mine = hello(peers_.host_id, peers_.client_id);
        peers_.client.send_to(relay_.udp_port(), mine);
        const auto end = std::chrono::steady_clock::now() + 500ms;
        while (std::chrono::steady_clock::now() < end) {
            const auto got = peers_.host.receive(50ms);
            if (got && *got == mine) {
                ++reached;
                break;
            }
        }
    }
    done = true;
    flood.join();
    EXPECT_EQ(reached, 4);
}

}  // namespace
}  // namespace kelu::relay_test
