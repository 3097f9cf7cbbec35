// Drives the real kelu-relay process on loopback with plain sockets and the program's own
// datagram builder.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "protocol/messages.h"
#include "protocol/packet.h"
#include "relay_fixture.h"

namespace kelu::relay_test {
namespace {

constexpr std::uint8_t kPing = 48, kPong = 49, kStreamSettings = 17, kInputEvents = 32,
                       kClipboard = 80, kBye = 255, kHelloAck = 2;

class RelayTest : public ::testing::Test {
protected:
    void TearDown() override {
        relay_.stop();
        if (HasFailure())
            std::fprintf(stderr, "--- relay output ---\n%s\n", relay_.output().c_str());
    }
    RelayProcess relay_;
};

TEST_F(RelayTest, RoutesHandshakeAndSessionDatagramsBothWays) {
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    ASSERT_TRUE(handshake(relay_, p));

    EXPECT_TRUE(passes(relay_, p.client, p.host, message(kPing)));
    EXPECT_TRUE(passes(relay_, p.host, p.client, message(kPong)));
    EXPECT_TRUE(passes(relay_, p.host, p.client, message(kPing, {}, 0)));
    EXPECT_TRUE(passes(relay_, p.client, p.host, message(kPong)));
    EXPECT_TRUE(
        passes(relay_, p.client, p.host, message(kStreamSettings, {1, 3, 0, 5, 62, 0, 0x80, 7})));
    EXPECT_TRUE(
        passes(relay_, p.client, p.host, message(kInputEvents, {1, 10, 0, 0, 0, 20, 0, 0, 0})));
    EXPECT_TRUE(passes(relay_, p.host, p.client, message(kClipboard, random_bytes(30000, 1))));
    EXPECT_TRUE(passes(relay_, p.client, p.host, message(kClipboard, random_bytes(60000, 2))));

    // Announces keep the host known but are not the client's business.
    p.host.send_to(relay_.udp_port(), announce(p.host_id));
    EXPECT_FALSE(p.client.receive(200ms));
    EXPECT_TRUE(passes(relay_, p.client, p.host, message(kBye, Bytes(49, 0))));
    EXPECT_TRUE(relay_.wait_for_output("bound to host 123456789"));
}

// The asker of an ID nobody holds learns it at once, once a second at most per sender, with a
// Bye that a client treats as any Bye before a session: it keeps asking.
TEST_F(RelayTest, HelloForAnUnknownHostIsAnsweredNotOnlineOncePerSecond) {
    ASSERT_TRUE(relay_.start({"--not-online-after", "0"}));
    Peers p("123456789", "987654321");
    UdpPeer other;
    const Bytes asking = hello("123456789", "987654321");
    const auto expect_not_online = [&](UdpPeer& peer, const char* what) {
        const auto answer = peer.receive(1000ms);
        ASSERT_TRUE(answer) << what;
        EXPECT_LT(answer->size(), asking.size()) << what << ": no larger than what it answers";
        const auto packet = protocol::parse_packet(*answer);
        ASSERT_TRUE(packet) << what;
        EXPECT_EQ(packet->header.type, kBye) << what;
        EXPECT_EQ(protocol::read_bye(packet->payload).reason, protocol::kByeNotOnline) << what;
    };

    p.client.send_to(relay_.udp_port(), asking);
    expect_not_online(p.client, "first hello");
    // Hellos within the second get nothing more; another sender has its own second.
    for (int i = 0; i < 5; ++i) p.client.send_to(relay_.udp_port(), asking);
    other.send_to(relay_.udp_port(), hello("555666777", "111222333"));
    expect_not_online(other, "another sender");
    EXPECT_FALSE(p.client.receive(300ms));
    std::this_thread::sleep_for(800ms);
    p.client.send_to(relay_.udp_port(), asking);
    expect_not_online(p.client, "a second later");

    // Once the host announces, the same client gets through and hears no notice.
    EXPECT_TRUE(handshake(relay_, p));
    EXPECT_FALSE(p.client.receive(200ms));
}

// A relay that just started has not heard the live hosts announce yet: it does not tell a
// client in a session (asking again after the restart) that its host is gone.
TEST_F(RelayTest, ARelayThatJustStartedDoesNotCallHostsNotOnline) {
    ASSERT_TRUE(relay_.start({"--not-online-after", "1.5"}));
    Peers p("123456789", "987654321");
    p.client.send_to(relay_.udp_port(), hello("123456789", "987654321"));
    EXPECT_FALSE(p.client.receive(300ms));
    std::this_thread::sleep_for(1300ms);
    p.client.send_to(relay_.udp_port(), hello("123456789", "987654321"));
    EXPECT_TRUE(p.client.receive(1000ms));
}

// A host ID stays with the device key it was first announced with: another key, or none, from
// elsewhere is refused while the binding is fresh (a squatter who copies the bytes could hold the
// ID but not finish a handshake); the owner moves freely; the operator's SIGHUP clears it.
TEST_F(RelayTest, AnIdStaysWithTheDeviceKeyItWasFirstAnnouncedWith) {
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    protocol::AnnounceKey mine{}, other{};
    mine.fill(0x11);
    other.fill(0x22);
    p.host.send_to(relay_.udp_port(), announce(p.host_id, mine));
    ASSERT_TRUE(relay_.wait_for_output("bound to its device key"));
    UdpPeer squatter, owner_again;  // the same address as the host: a move would be allowed
    for (const Bytes& a : {announce(p.host_id, other), announce(p.host_id)}) {
        squatter.send_to(relay_.udp_port(), a);
        EXPECT_TRUE(passes(relay_, p.client, p.host, hello(p.host_id, p.client_id)));
        EXPECT_FALSE(squatter.receive(100ms));
    }
    // The owner, restarted on another port, keeps its ID.
    owner_again.send_to(relay_.udp_port(), announce(p.host_id, mine));
    EXPECT_TRUE(passes(relay_, p.client, owner_again, hello(p.host_id, p.client_id)));
    // The operator clears the bindings: the next announce binds the ID anew.
    ASSERT_EQ(::kill(relay_.pid(), SIGHUP), 0);
    ASSERT_TRUE(relay_.wait_for_output("cleared 1 key bindings"));
    squatter.send_to(relay_.udp_port(), announce(p.host_id, other));
    EXPECT_TRUE(passes(relay_, p.client, squatter, hello(p.host_id, p.client_id)));
    owner_again.send_to(relay_.udp_port(), announce(p.host_id, mine));
    EXPECT_TRUE(passes(relay_, p.client, squatter, hello(p.host_id, p.client_id)));
}

TEST_F(RelayTest, AHelloFromAHostsOwnEndpointChangesNothing) {
    ASSERT_TRUE(relay_.start({"--host-ttl", "1"}));
    Peers p("123456789", "987654321");
    UdpPeer other_address("127.0.0.2");
    p.host.send_to(relay_.udp_port(), announce(p.host_id));
    // A forged Hello "from" the host's own address and port is dropped ...
    p.host.send_to(relay_.udp_port(), hello("222222222", "333333333"));
    EXPECT_FALSE(p.host.receive(200ms));
    // ... the host keeps its ID: another address cannot take it, clients still reach the host.
    other_address.send_to(relay_.udp_port(), announce(p.host_id));
    EXPECT_TRUE(passes(relay_, p.client, p.host, hello(p.host_id, p.client_id)));
    EXPECT_FALSE(other_address.receive(100ms));
    EXPECT_TRUE(passes(relay_, p.host, p.client, hello_ack(p.host_id, p.client_id)));

    // Once the host has gone silent and expired, its old port may come back as a client
    // (a restart, a NAT mapping handed to another program).
    Peers b("444444444", "");
    b.host.send_to(relay_.udp_port(), announce(b.host_id));
    ASSERT_TRUE(relay_.wait_for_output("host 123456789 at", 3000ms));
    ASSERT_TRUE(relay_.wait_for_output("expired", 3000ms));
    b.host.send_to(relay_.udp_port(), announce(b.host_id));
    EXPECT_TRUE(passes(relay_, p.host, b.host, hello(b.host_id, "555555555")));
    EXPECT_TRUE(passes(relay_, b.host, p.host, hello_ack(b.host_id, "555555555")));
}

TEST_F(RelayTest, AStrangersHellosCannotTakeOverASession) {
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    UdpPeer stranger("127.0.0.2");
    p.host.send_to(relay_.udp_port(), announce(p.host_id));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // The real client says Hello; before the host answers, the stranger says Hello twice,
        // once under its own ID and once with no ID at all.
        ASSERT_TRUE(passes(relay_, p.client, p.host, hello(p.host_id, p.client_id)));
        ASSERT_TRUE(passes(relay_, stranger, p.host, hello(p.host_id, "555555555")));
        // A Hello without a client ID of its own binds nothing and does not reach the host.
        stranger.send_to(relay_.udp_port(), hello(p.host_id, ""));
        stranger.send_to(relay_.udp_port(), hello(p.host_id, p.host_id));
        EXPECT_FALSE(p.host.receive(100ms));
        // The host's answer names the real client: it goes there and nowhere else.
        EXPECT_TRUE(passes(relay_, p.host, p.client, hello_ack(p.host_id, p.client_id)));
        EXPECT_FALSE(stranger.receive(50ms));
    }
    // Claiming the real client's ID from another address while it is live does not reach the
    // host, and an answer naming a client nobody spoke for goes nowhere.
    stranger.send_to(relay_.udp_port(), hello(p.host_id, p.client_id));
    EXPECT_FALSE(p.host.receive(200ms));
    p.host.send_to(relay_.udp_port(), hello_ack(p.host_id, "111111111"));
    EXPECT_FALSE(stranger.receive(200ms));
    EXPECT_FALSE(p.client.receive(10ms));

    // The session's datagrams and its video belong to the real client only.
    EXPECT_TRUE(passes(relay_, p.host, p.client, message(kClipboard, {0, 'p', 'w'})));
    EXPECT_FALSE(stranger.receive(100ms));
    TcpPeer v;
    ASSERT_TRUE(v.connect(relay_.video_port(), "127.0.0.2"));
    EXPECT_EQ(register_stream(relay_, p.host_id, "VIDEO_CLIENT", v.local_port(), "127.0.0.2"),
              "ERROR not allowed\n");
    TcpPeer host = open_stream(relay_, p.host_id, 'H');
    TcpPeer client = open_stream(relay_, p.host_id, 'C');
    ASSERT_TRUE(host.valid() && client.valid());
    EXPECT_TRUE(streams_pass(host, client, full_frame(random_bytes(5000, 30), 640, 480)));
}

TEST_F(RelayTest, DuringASessionOnlyTheAcceptedClientReachesTheHost) {
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    UdpPeer stranger("127.0.0.2");
    p.host.send_to(relay_.udp_port(), announce(p.host_id));
    // Before the session the stranger binds itself to the host with a Hello of its own.
    ASSERT_TRUE(passes(relay_, stranger, p.host, hello(p.host_id, "555555555")));
    ASSERT_TRUE(passes(relay_, p.client, p.host, hello(p.host_id, p.client_id)));
    ASSERT_TRUE(passes(relay_, p.host, p.client, hello_ack(p.host_id, p.client_id)));

    // Its input, paste, settings and Bye stop at the relay; the client's own pass.
    for (const Bytes& d : {message(kInputEvents, {4, 0x41, 0, 1, 0, 0, 0}),
                           message(kClipboard, {1, 'r', 'm'}), message(kStreamSettings, Bytes(8)),
                           message(kBye, Bytes(49, 0)), message(kPing)}) {
        stranger.send_to(relay_.udp_port(), d);
        EXPECT_FALSE(p.host.receive(150ms));
    }
    EXPECT_TRUE(passes(relay_, p.client, p.host, message(kInputEvents, {4, 0x41, 0, 1, 0, 0, 0})));

    // A stranger's Hello still reaches the host; the host's refusal goes to the stranger, not
    // to the session's client, and unbinds the stranger: named, or (from an older host that
    // names nobody) because the stranger said Hello last.
    UdpPeer second("127.0.0.3");
    ASSERT_TRUE(passes(relay_, stranger, p.host, hello(p.host_id, "555555555")));
    ASSERT_TRUE(passes(relay_, second, p.host, hello(p.host_id, "777777777")));
    EXPECT_TRUE(passes(relay_, p.host, stranger,
                       message(kBye, kelu::protocol::build_refusal(4, "busy", "555555555"))));
    Bytes busy(49, 0);
    busy[0] = 4;
    EXPECT_TRUE(passes(relay_, p.host, second, message(kBye, busy)));
    EXPECT_FALSE(p.client.receive(100ms));
    // A refusal naming a client nobody bound goes nowhere.
    p.host.send_to(relay_.udp_port(), message(kBye, kelu::protocol::build_refusal(2, "no", "123123123")));
    EXPECT_FALSE(p.client.receive(100ms));
    EXPECT_TRUE(relay_.wait_for_output("not the client this host accepted"));
    EXPECT_TRUE(passes(relay_, p.host, p.client, message(kPong)));

    // The host's plain Bye ends the session: it reaches the client, and a new client may then
    // be accepted.
    EXPECT_TRUE(passes(relay_, p.host, p.client, message(kBye, Bytes(49, 0))));
    EXPECT_TRUE(relay_.wait_for_output("host ended the session"));
    EXPECT_TRUE(passes(relay_, stranger, p.host, hello(p.host_id, "555555555")));
    EXPECT_TRUE(passes(relay_, p.host, stranger, hello_ack(p.host_id, "555555555")));
    EXPECT_TRUE(passes(relay_, stranger, p.host, message(kPing)));
    p.client.send_to(relay_.udp_port(), message(kInputEvents, {1, 1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_FALSE(p.host.receive(150ms));
}

TEST_F(RelayTest, OneAddressNamesOnlyAFewHostIdsAMinute) {
    ASSERT_TRUE(relay_.start({"--max-targets-per-minute", "3"}));
    std::vector<std::unique_ptr<Peers>> hosts;
    for (int i = 0; i < 5; ++i) {
        hosts.push_back(std::make_unique<Peers>(std::to_string(600000000 + i), "111222333"));
        hosts.back()->host.send_to(relay_.udp_port(), announce(hosts.back()->host_id));
    }
    UdpPeer scanner("127.0.0.2");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(passes(relay_, scanner, hosts[i]->host, hello(hosts[i]->host_id, "444555666")));
    // A fourth ID, online or not, is not forwarded; the IDs already named still are.
    scanner.send_to(relay_.udp_port(), hello(hosts[3]->host_id, "444555666"));
    EXPECT_FALSE(hosts[3]->host.receive(200ms));
    EXPECT_TRUE(relay_.wait_for_output("too many host IDs named from one address"));
    EXPECT_TRUE(passes(relay_, scanner, hosts[0]->host, hello(hosts[0]->host_id, "444555666")));
    // Another address has a minute of its own.
    EXPECT_TRUE(handshake(relay_, *hosts[4]));
}

TEST_F(RelayTest, AClientIdMovesToANewEndpointOnceTheOldOneFallsSilent) {
    // A client that restarts behind the same address gets its ID back once its old endpoint
    // has been silent for 3 s; from another address only after a longer silence.
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    ASSERT_TRUE(handshake(relay_, p));
    UdpPeer restarted;  // same address, new port
    restarted.send_to(relay_.udp_port(), hello(p.host_id, p.client_id));
    EXPECT_FALSE(p.host.receive(200ms));  // the old endpoint spoke a moment ago
    EXPECT_TRUE(passes(relay_, p.client, p.host, message(kPing)));
    restarted.send_to(relay_.udp_port(), hello(p.host_id, p.client_id));
    EXPECT_FALSE(p.host.receive(200ms));
    std::this_thread::sleep_for(3200ms);
    EXPECT_TRUE(passes(relay_, restarted, p.host, hello(p.host_id, p.client_id)));
    EXPECT_TRUE(passes(relay_, p.host, restarted, hello_ack(p.host_id, p.client_id)));
    EXPECT_FALSE(p.client.receive(100ms));
    EXPECT_TRUE(passes(relay_, p.host, restarted, message(kPong)));
}

TEST_F(RelayTest, VideoFramesAndInputFramesCrossUnchanged) {
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    ASSERT_TRUE(handshake(relay_, p));
    TcpPeer host = open_stream(relay_, p.host_id, 'H');
    ASSERT_TRUE(host.valid());
    TcpPeer client = open_stream(relay_, p.host_id, 'C');
    ASSERT_TRUE(client.valid());

    EXPECT_TRUE(streams_pass(host, client, full_frame(random_bytes(300000, 3), 1920, 1080)));
    EXPECT_TRUE(streams_pass(host, client,
                             region_frame(random_bytes(5000, 4), 1920, 1080, 100, 200, 64, 48)));
    EXPECT_TRUE(streams_pass(client, host, input_frame({4, 0x41, 0, 1, 0, 0, 0})));
    EXPECT_TRUE(streams_pass(client, host, input_frame({16})));

    // Both directions at once, several megabytes: order and content survive.
    const Bytes video = random_bytes(4 << 20, 5);
    Bytes input;
    for (int i = 0; i < 2000; ++i) {
        const Bytes f = input_frame({1, static_cast<std::uint8_t>(i), 0, 0, 0, 7, 0, 0, 0});
        input.insert(input.end(), f.begin(), f.end());
    }
    std::atomic<bool> host_sent{false}, client_sent{false};
    std::thread hs([&] { host_sent = host.send_all(video.data(), video.size(), 10000ms); });
    std::thread cs([&] { client_sent = client.send_all(input.data(), input.size(), 10000ms); });
    const auto at_client = client.receive_exact(video.size(), 10000ms);
    const auto at_host = host.receive_exact(input.size(), 10000ms);
    hs.join();
    cs.join();
    EXPECT_TRUE(host_sent && client_sent);
    ASSERT_TRUE(at_client && at_host);
    EXPECT_TRUE(*at_client == video);
    EXPECT_TRUE(*at_host == input);
}

TEST_F(RelayTest, RegistrationNeedsTheAnnouncingHostOrItsAcceptedClient) {
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    p.host.send_to(relay_.udp_port(), announce(p.host_id));
    ASSERT_TRUE(passes(relay_, p.client, p.host, hello(p.host_id, p.client_id)));

    TcpPeer v;
    ASSERT_TRUE(v.connect(relay_.video_port()));
    const auto port = v.local_port();
    // Before the host has answered, nobody may take the client side.
    EXPECT_EQ(register_stream(relay_, p.host_id, "VIDEO_CLIENT", port), "ERROR not allowed\n");
    // An ID nobody holds gets the same answer as a live one: the port tells nobody who is online.
    EXPECT_EQ(register_stream(relay_, "111111111", "VIDEO_HOST", port), "ERROR not allowed\n");
    EXPECT_EQ(register_stream(relay_, p.host_id, "VIDEO_HOST", port, "127.0.0.2"),
              "ERROR not allowed\n");

    ASSERT_TRUE(passes(relay_, p.host, p.client, hello_ack(p.host_id, p.client_id)));
    EXPECT_EQ(register_stream(relay_, p.host_id, "VIDEO_CLIENT", port, "127.0.0.2"),
              "ERROR not allowed\n");
    EXPECT_EQ(register_stream(relay_, p.host_id, "VIDEO_CLIENT", port),
              "OK 123456789 VIDEO_CLIENT\n");
    EXPECT_EQ(register_stream(relay_, p.host_id, "VIDEO_HOST", port), "OK 123456789 VIDEO_HOST\n");
}

TEST_F(RelayTest, ReconnectingClientIsPairedAgain) {
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    ASSERT_TRUE(handshake(relay_, p));
    TcpPeer host = open_stream(relay_, p.host_id, 'H');
    TcpPeer client = open_stream(relay_, p.host_id, 'C');
    ASSERT_TRUE(host.valid() && client.valid());
    ASSERT_TRUE(streams_pass(host, client, full_frame(random_bytes(1000, 6), 640, 480)));
    ASSERT_TRUE(streams_pass(client, host, input_frame({16})));

    // The client drops out between frames: the host's stream waits for it.
    client.close();
    EXPECT_TRUE(relay_.wait_for_output("unpaired"));
    EXPECT_TRUE(host.quiet_for(100ms));

    // The client says Hello again, the host answers, the client's new stream pairs with the
    // host's old one.
    ASSERT_TRUE(handshake(relay_, p));
    TcpPeer client2 = open_stream(relay_, p.host_id, 'C');
    ASSERT_TRUE(client2.valid());
    EXPECT_TRUE(streams_pass(host, client2, full_frame(random_bytes(2000, 7), 640, 480)));
    EXPECT_TRUE(streams_pass(client2, host, input_frame({17})));

    // Dropping out in the middle of a frame takes the host's stream down too, so that both
    // sides start again on a frame boundary; the host reconnects and the session goes on.
    const Bytes frame = full_frame(random_bytes(50000, 8), 640, 480);
    ASSERT_TRUE(host.send_all(frame.data(), 20000));
    ASSERT_TRUE(client2.receive_exact(20000));
    client2.close();
    EXPECT_TRUE(host.closed_by_peer());
    TcpPeer client3 = open_stream(relay_, p.host_id, 'C');
    TcpPeer host2 = open_stream(relay_, p.host_id, 'H');
    ASSERT_TRUE(host2.valid() && client3.valid());
    EXPECT_TRUE(streams_pass(host2, client3, full_frame(random_bytes(3000, 9), 640, 480)));
}

TEST_F(RelayTest, NewerConnectionReplacesTheOlder) {
    ASSERT_TRUE(relay_.start());
    Peers p("123456789", "987654321");
    ASSERT_TRUE(handshake(relay_, p));
    TcpPeer host = open_stream(relay_, p.host_id, 'H');
    TcpPeer client1 = open_stream(relay_, p.host_id, 'C');
    ASSERT_TRUE(host.valid() && client1.valid());
    ASSERT_TRUE(streams_pass(host, client1, full_frame(random_bytes(5000, 10), 800, 600)));

    // Between frames the newcomer simply takes the place of the old connection.
    TcpPeer client2 = open_stream(relay_, p.host_id, 'C');
    ASSERT_TRUE(client2.valid());
    EXPECT_TRUE(client1.closed_by_peer());
    EXPECT_TRUE(streams_pass(host, client2, full_frame(random_bytes(5000, 11), 800, 600)));
    EXPECT_TRUE(streams_pass(client2, host, input_frame({16})));

    // Mid-frame, the host's stream would hand the newcomer half a frame: the relay closes it
    // and the host's reconnect pairs with the newest client.
    const Bytes frame = full_frame(random_bytes(50000, 12), 800, 600);
    ASSERT_TRUE(host.send_all(frame.data(), 30000));
    ASSERT_TRUE(client2.receive_exact(30000));
    TcpPeer client3 = open_stream(relay_, p.host_id, 'C');
    ASSERT_TRUE(client3.valid());
    EXPECT_TRUE(client2.closed_by_peer());
    EXPECT_TRUE(host.closed_by_peer());
    TcpPeer host2 = open_stream(relay_, p.host_id, 'H');
    ASSERT_TRUE(host2.valid());
    EXPECT_TRUE(streams_pass(host2, client3, full_frame(random_bytes(5000, 13), 800, 600)));
    EXPECT_TRUE(relay_.wait_for_output("replaces"));
}

TEST_F(RelayTest, TwoSessionsNeverSeeEachOthersBytes) {
    ASSERT_TRUE(relay_.start());
    Peers a("111222333", "444555666");
    Peers b("777888999", "123123123");
    ASSERT_TRUE(handshake(relay_, a));
    ASSERT_TRUE(handshake(relay_, b));
    TcpPeer ha = open_stream(relay_, a.host_id, 'H'), ca = open_stream(relay_, a.host_id, 'C');
    TcpPeer hb = open_stream(relay_, b.host_id, 'H'), cb = open_stream(relay_, b.host_id, 'C');
    ASSERT_TRUE(ha.valid() && ca.valid() && hb.valid() && cb.valid());

    EXPECT_TRUE(passes(relay_, a.client, a.host, message(kPing)));
    EXPECT_TRUE(passes(relay_, b.host, b.client, message(kPing, {}, 0)));
    EXPECT_TRUE(streams_pass(ha, ca, full_frame(random_bytes(70000, 10), 100, 100)));
    EXPECT_TRUE(streams_pass(hb, cb, full_frame(random_bytes(70000, 11), 200, 200)));
    EXPECT_TRUE(streams_pass(ca, ha, input_frame({16})));
    EXPECT_TRUE(streams_pass(cb, hb, input_frame({17})));

    EXPECT_FALSE(a.host.receive(200ms));
    EXPECT_FALSE(a.client.receive(10ms));
    EXPECT_FALSE(b.host.receive(10ms));
    EXPECT_FALSE(b.client.receive(10ms));
    EXPECT_TRUE(ha.quiet_for(100ms) && ca.quiet_for(10ms) && hb.quiet_for(10ms) &&
                cb.quiet_for(10ms));
}

// --- hostile input -----------------------------------------------------------------------------

// An established session with both streams, checked again after each hostile case.
class EstablishedSession : public RelayTest {
protected:
    void open(const std::vector<std::string>& args = {}) {
        ASSERT_TRUE(relay_.start(args));
        ASSERT_TRUE(handshake(relay_, peers_));
        host_ = open_stream(relay_, peers_.host_id, 'H');
        client_ = open_stream(relay_, peers_.host_id, 'C');
        ASSERT_TRUE(host_.valid() && client_.valid());
        expect_undisturbed();
    }
    void expect_undisturbed() {
        EXPECT_TRUE(passes(relay_, peers_.client, peers_.host, message(kPing)));
        EXPECT_TRUE(passes(relay_, peers_.host, peers_.client, message(kPong)));
        EXPECT_TRUE(
            streams_pass(host_, client_, full_frame(random_bytes(20000, ++seed_), 1280, 720)));
        EXPECT_TRUE(streams_pass(client_, host_, input_frame({3, 120, 0, 0, 0})));
    }
    Peers peers_{"123456789", "987654321"};
    TcpPeer host_, client_;
    unsigned seed_ = 100;
};

TEST_F(EstablishedSession, GarbageDatagramsAreDroppedWithoutReply) {
    open();
    Bytes short_one = message(kPing);
    short_one.resize(15);
    Bytes old_version = message(kPing);
    old_version[4] = 1;
    Bytes bad_magic = message(kPing);
    bad_magic[0] = 'X';
    Bytes unknown_type = message(200, random_bytes(10, 12));
    Bytes hello_no_target = hello("", peers_.client_id);
    Bytes hello_bad_kind = hello(peers_.host_id, "1");
    hello_bad_kind[17] = 0;
    Bytes announce_junk_id = announce(peers_.host_id);
    announce_junk_id[16 + 13] = 'Z';
    const Bytes cases[] = {random_bytes(1, 13),
                           random_bytes(100, 14),
                           random_bytes(1400, 15),
                           short_one,
                           old_version,
                           bad_magic,
                           unknown_type,
                           hello_no_target,
                           hello_bad_kind,
                           announce_junk_id,
                           Bytes{}};
    UdpPeer stranger;
    for (const auto& c : cases) stranger.send_to(relay_.udp_port(), c);
    // The session's own endpoints send garbage too: it is dropped, not forwarded.
    peers_.client.send_to(relay_.udp_port(), random_bytes(64, 16));
    peers_.host.send_to(relay_.udp_port(), random_bytes(64, 17));

    EXPECT_FALSE(stranger.receive(300ms));
    EXPECT_FALSE(peers_.host.receive(10ms));
    EXPECT_FALSE(peers_.client.receive(10ms));
    expect_undisturbed();
}

TEST_F(EstablishedSession, DatagramsFromUnknownSourcesGoNowhere) {
    open();
    UdpPeer stranger;
    UdpPeer other_address("127.0.0.2");
    for (UdpPeer* s : {&stranger, &other_address}) {
        for (std::uint8_t type :
             {kPing, kPong, kInputEvents, kClipboard, kBye, kHelloAck, kStreamSettings})
            s->send_to(relay_.udp_port(), message(type, Bytes(type == kBye ? 49 : 8, 1)));
    }
    // Somebody else announcing the live host's ID cannot take it over.
    other_address.send_to(relay_.udp_port(), announce(peers_.host_id));
    EXPECT_FALSE(stranger.receive(300ms));
    EXPECT_FALSE(other_address.receive(10ms));
    EXPECT_FALSE(peers_.host.receive(10ms));
    EXPECT_FALSE(peers_.client.receive(10ms));
    expect_undisturbed();

    // A stranger's Hello does reach the host (the host decides); its other datagrams do not.
    // While the host makes up its mind, its session traffic still goes to the established
    // client only; its refusal goes to the stranger.
    const Bytes intruder_hello = hello(peers_.host_id, "555555555");
    ASSERT_TRUE(passes(relay_, stranger, peers_.host, intruder_hello));
    stranger.send_to(relay_.udp_port(), message(kPing));
    EXPECT_FALSE(peers_.host.receive(200ms));
    EXPECT_TRUE(passes(relay_, peers_.host, peers_.client, message(kClipboard, {0, 'p', 'w'})));
    EXPECT_TRUE(passes(relay_, peers_.host, peers_.client, message(kPong)));
    Bytes busy(49, 0);
    busy[0] = 4;
    EXPECT_TRUE(passes(relay_, peers_.host, stranger, message(kBye, busy)));
    EXPECT_FALSE(stranger.receive(200ms));
    // Nobody but the accepted client may attach to the video.
    EXPECT_EQ(register_stream(relay_, peers_.host_id, "VIDEO_CLIENT", 5000, "127.0.0.2"),
              "ERROR not allowed\n");
    expect_undisturbed();
}

TEST_F(EstablishedSession, MalformedAndOverlongSignalingLinesAreRefused) {
    open({"--pending-timeout", "0.5"});
    const std::string lines[] = {
        "HELLO\n",
        "REGISTER\n",
        "REGISTER 123456789 VIDEO_HOST\n",
        "REGISTER 123456789 VIDEO_HOST 99999\n",
        "REGISTER 123456789 VIDEO_BOSS 5000\n",
        "REGISTER 12345678901234567890 VIDEO_HOST 5000\n",
        std::string("REGISTER \x01\xff\x00 VIDEO_HOST 1\n", 26),
        "REGISTER 123456789 VIDEO_HOST " + std::string(300, '7') + "\n",
        std::string(4000, 'A'),
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line.substr(0, 40));
        TcpPeer s;
        ASSERT_TRUE(s.connect(relay_.signaling_port()));
        s.send_all(line);
        const std::string reply = s.receive_until_closed(2000ms);
        EXPECT_EQ(reply.rfind("ERROR ", 0), 0u) << reply;
    }
    // A line that never ends and a connection that never speaks are closed after a while.
    TcpPeer partial, silent;
    ASSERT_TRUE(partial.connect(relay_.signaling_port()));
    ASSERT_TRUE(silent.connect(relay_.signaling_port()));
    partial.send_all(std::string("REGISTER 123456789 VIDEO_"));
    EXPECT_EQ(partial.receive_until_closed(3000ms), "");
    EXPECT_TRUE(silent.closed_by_peer(3000ms));
    expect_undisturbed();
}

TEST_F(EstablishedSession, VideoConnectionsThatNeverRegisterOrNeverSendARoleAreClosed) {
    open({"--pending-timeout", "0.5"});
    TcpPeer never_registers, chatty, no_role, wrong_role;
    ASSERT_TRUE(never_registers.connect(relay_.video_port()));
    ASSERT_TRUE(chatty.connect(relay_.video_port()));
    chatty.send_all(full_frame(random_bytes(1000, 20), 10, 10));  // bytes without registration
    ASSERT_TRUE(no_role.connect(relay_.video_port()));
    ASSERT_EQ(register_stream(relay_, peers_.host_id, "VIDEO_HOST", no_role.local_port()),
              "OK 123456789 VIDEO_HOST\n");
    ASSERT_TRUE(wrong_role.connect(relay_.video_port()));
    ASSERT_EQ(register_stream(relay_, peers_.host_id, "VIDEO_CLIENT", wrong_role.local_port()),
              "OK 123456789 VIDEO_CLIENT\n");
    wrong_role.send_all(std::string("H"));

    EXPECT_TRUE(wrong_role.closed_by_peer(3000ms));
    EXPECT_TRUE(never_registers.closed_by_peer(3000ms));
    EXPECT_TRUE(chatty.closed_by_peer(3000ms));
    EXPECT_TRUE(no_role.closed_by_peer(3000ms));
    // None of them took the session's place.
    expect_undisturbed();
    EXPECT_TRUE(relay_.wait_for_output("never registered"));
    EXPECT_TRUE(relay_.wait_for_output("no role byte"));
}

TEST_F(EstablishedSession, APeerThatStopsReadingIsDroppedAndOthersFlowOn) {
    open({"--stall-timeout", "1"});
    Peers slow("222333444", "555666777");
    ASSERT_TRUE(handshake(relay_, slow));
    TcpPeer slow_host = open_stream(relay_, slow.host_id, 'H');
    TcpPeer slow_client = open_stream(relay_, slow.host_id, 'C');
    ASSERT_TRUE(slow_host.valid() && slow_client.valid());
    slow_client.shrink_receive_buffer();

    // The slow session's host writes far more than the sockets hold; its client never reads.
    std::atomic<bool> sent_all{true};
    std::thread writer([&] {
        const Bytes chunk = random_bytes(1 << 20, 21);
        for (int i = 0; i < 64 && sent_all; ++i)
            sent_all = slow_host.send_all(chunk.data(), chunk.size(), 4000ms);
    });
    // Meanwhile the healthy session keeps going.
    for (int i = 0; i < 3; ++i) expect_undisturbed();
    writer.join();
    EXPECT_FALSE(sent_all);  // the relay stopped taking bytes, then closed the stream
    EXPECT_TRUE(slow_host.closed_by_peer(5000ms));
    EXPECT_TRUE(relay_.wait_for_output("stopped reading"));
    expect_undisturbed();
}

// --- expiry, bounds, shutdown
// ---------------------------------------------------------------------

TEST_F(RelayTest, SilentHostsClientsAndLonelyStreamsExpire) {
    ASSERT_TRUE(relay_.start({"--host-ttl", "0.6", "--client-ttl", "0.6", "--unpaired-timeout",
                              "0.6", "--pending-timeout", "0.6"}));
    Peers p("123456789", "987654321");
    ASSERT_TRUE(handshake(relay_, p));
    TcpPeer lonely = open_stream(relay_, p.host_id, 'H');
    ASSERT_TRUE(lonely.valid());
    TcpPeer unused;
    ASSERT_TRUE(unused.connect(relay_.video_port()));
    ASSERT_EQ(register_stream(relay_, p.host_id, "VIDEO_HOST", 9), "OK 123456789 VIDEO_HOST\n");

    EXPECT_TRUE(lonely.closed_by_peer(3000ms));
    EXPECT_TRUE(relay_.wait_for_output("host 123456789 at"));
    EXPECT_TRUE(relay_.wait_for_output("expired unused"));
    EXPECT_TRUE(relay_.wait_for_output("of host 123456789 expired"));
    // The client's binding is gone: its datagrams reach nobody, and a Hello finds no host.
    p.client.send_to(relay_.udp_port(), message(kPing));
    p.client.send_to(relay_.udp_port(), hello(p.host_id, p.client_id));
    EXPECT_FALSE(p.host.receive(300ms));
}

TEST_F(RelayTest, ConnectionTableIsBounded) {
    ASSERT_TRUE(relay_.start({"--max-video-connections", "3", "--pending-timeout", "5"}));
    TcpPeer conns[3];
    for (auto& c : conns) ASSERT_TRUE(c.connect(relay_.video_port()));
    TcpPeer extra;
    ASSERT_TRUE(extra.connect(relay_.video_port()));  // the kernel accepts; the relay closes
    EXPECT_TRUE(extra.closed_by_peer(2000ms));
    EXPECT_TRUE(relay_.wait_for_output("too many video connections"));
    for (auto& c : conns) EXPECT_TRUE(c.quiet_for(10ms));
}

TEST_F(RelayTest, StopsCleanlyOnSigintAndSigterm) {
    if (const char* other = std::getenv("KELU_RELAY_UNDER_TEST"); other && *other)
        GTEST_SKIP() << "POSIX signals do not reach a relay run through another program";
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(relay_.start({"--summary", "0.2"}));
        Peers p("123456789", "987654321");
        ASSERT_TRUE(handshake(relay_, p));
        TcpPeer host = open_stream(relay_, p.host_id, 'H');
        TcpPeer client = open_stream(relay_, p.host_id, 'C');
        ASSERT_TRUE(host.valid() && client.valid());
        EXPECT_TRUE(relay_.wait_for_output("paired), video connections 2"));
        EXPECT_EQ(relay_.stop(sig), 0);
        EXPECT_NE(relay_.output().find("stopped"), std::string::npos);
        EXPECT_TRUE(host.closed_by_peer(1000ms));
        EXPECT_TRUE(client.closed_by_peer(1000ms));
    }
}

}  // namespace
}  // namespace kelu::relay_test
