// The real kelu-relay driven by the program's own UdpChannel and RelayStream, as a host and a
// client would use them.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/relay_stream.h"
#include "net/udp_channel.h"
#include "protocol/messages.h"
#include "relay_fixture.h"

namespace kelu::relay_test {
namespace {

using net::Endpoint;
using net::RelayFrame;
using net::RelayStream;
using net::UdpChannel;
using protocol::MessageType;

// Only the type byte and an own copy of the payload are kept, because next() matches on the type
// alone and may read the entry long after its datagram was handled.
struct Received {
    std::uint8_t type;
    Bytes payload;
};

// One side's datagram channel, pointed at the relay, collecting what arrives.
class Side {
public:
    // The tests pass role 0 for a host and 1 for a client. A failed bind is only remembered in
    // bound_, since a constructor cannot use ASSERT. The handler captures `this`, so a Side has to
    // stay where it was built.
    Side(int role, const RelayProcess& relay) : channel_(role, 0) {
        bound_ = channel_.bind_local();
        channel_.set_peer(Endpoint{"127.0.0.1", relay.udp_port()});
        channel_.set_handler([this](const protocol::ParsedPacket& p, const Endpoint&) {
            received_.push_back({p.header.type, Bytes(p.payload.begin(), p.payload.end())});
        });
    }
    bool bound() const { return bound_; }
    // Callers that name no channel send on 2; the test's first Ping passes 0 instead, so both
    // values go through the relay.
    bool send(MessageType type, const Bytes& payload, std::uint16_t channel = 2) {
        return channel_.send_message(static_cast<std::uint8_t>(type), payload, 0, channel);
    }
    // The next datagram of `type` (others are kept aside), within the time-out.
    std::optional<Bytes> next(MessageType type, std::chrono::milliseconds timeout = 2000ms) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The kept datagrams are searched before the clock is checked, so one that came in
            // with the last poll is still found when the deadline has just passed. Of several with
            // the same type, the oldest is returned.
            for (auto it = received_.begin(); it != received_.end(); ++it) {
                if (it->type == static_cast<std::uint8_t>(type)) {
                    // The payload is moved out before erase() destroys its entry. The loop returns
                    // at once, so the iterator that erase() made invalid is not used again.
                    Bytes b = std::move(it->payload);
                    received_.erase(it);
                    return b;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            // received_ grows through the handler while the channel is polled, so the list is
            // searched again from the start after each poll.
            channel_.poll_one(20);
        }
    }
    // Polls for the whole period even when something arrives early, then empties the list. The
    // count includes datagrams that next() had kept aside before the call, so a result of 0 means
    // nothing was left over and nothing new came.
    std::size_t drain(std::chrono::milliseconds period) {
        const auto deadline = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < deadline) channel_.poll_one(10);
        const std::size_t n = received_.size();
        received_.clear();
        return n;
    }

private:
    UdpChannel channel_;
    bool bound_ = false;
    std::vector<Received> received_;
};

// GoogleTest builds a new fixture object for each test, so each test starts its own relay and may
// reuse the same IDs without meeting state from another test.
class RelayWithProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay_.start()); }
    void TearDown() override {
        // The relay is stopped before its output is read, and the output is printed only when the
        // test failed.
        relay_.stop();
        if (HasFailure())
            std::fprintf(stderr, "--- relay output ---\n%s\n", relay_.output().c_str());
    }
    Endpoint relay_endpoint() const { return Endpoint{"127.0.0.1", relay_.udp_port()}; }
    // Role 'H' connects as the host and any other letter as the client. Both ends of one session
    // must pass the same session string, which in these tests is the host's ID.
    bool connect(RelayStream& s, char role, const std::string& session) {
        const auto stream_role =
            role == 'H' ? protocol::StreamRole::Host : protocol::StreamRole::Client;
        return static_cast<bool>(s.connect(relay_endpoint(), relay_.video_port(), stream_role,
                                           session, relay_.signaling_port()));
    }
    // Announce, Hello, HelloAck, as HostApp and ClientApp do it.
    void handshake(Side& host, Side& client, const std::string& host_id,
                   const std::string& client_id) {
        // The ASSERT macros only leave this helper, not the test that called it, which is why
        // callers check HasFatalFailure() afterwards.
        ASSERT_TRUE(host.send(MessageType::HostAnnounce, protocol::build_host_announce(host_id)));
        // The announcement and the Hello leave from different sockets, so nothing orders them; the
        // pause lets the relay learn the host first. It also throws away datagrams left from an
        // earlier handshake, so an old Hello cannot pass for the new one.
        host.drain(50ms);
        const Bytes hello = protocol::build_hello(host_id, client_id);
        ASSERT_TRUE(client.send(MessageType::Hello, hello));
        const auto got_hello = host.next(MessageType::Hello);
        ASSERT_TRUE(got_hello);
        // Comparing the raw bytes shows that the relay forwarded the Hello unchanged; the parsed
        // fields below show that the IDs in it can also be read by the host.
        EXPECT_EQ(*got_hello, hello);
        const auto parsed = protocol::read_hello(*got_hello);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->target_id, host_id);
        EXPECT_EQ(parsed->client_id, client_id);
        ASSERT_TRUE(
            host.send(MessageType::HelloAck, protocol::build_hello_ack(host_id, client_id)));
        const auto ack = client.next(MessageType::HelloAck);
        ASSERT_TRUE(ack);
        const auto read = protocol::read_hello_ack(*ack);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->host_id, host_id);
    }
    RelayProcess relay_;
};

::testing::AssertionResult frame_arrives(RelayStream& from, RelayStream& to, const Bytes& jpeg,
                                         bool region) {
    // Sending and receiving run one after the other on the same thread. The values 1920, 1080,
    // 300, 400, 64 and 32 are all different, so two fields swapped on the way would show up below.
    const bool sent = region ? from.send_region_frame(jpeg, 1920, 1080, 300, 400, 64, 32)
                             : from.send_full_frame(jpeg, 1920, 1080);
    if (!sent) return ::testing::AssertionFailure() << "send failed";
    RelayFrame f;
    // The next frame is taken whatever it is, so callers must not leave an unread frame on `to`,
    // or it would be compared with the wrong picture.
    if (!to.receive_frame(f, 3000)) return ::testing::AssertionFailure() << "no frame arrived";
    if (f.region != region || f.data != jpeg || f.width != 1920 || f.height != 1080)
        return ::testing::AssertionFailure() << "frame changed on the way";
    // The position and size of the region are compared for region frames only; a full frame was
    // sent without them.
    if (region && (f.x != 300 || f.y != 400 || f.region_width != 64 || f.region_height != 32))
        return ::testing::AssertionFailure() << "region changed on the way";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult input_arrives(RelayStream& from, RelayStream& to, const Bytes& record) {
    if (!from.send_input(record)) return ::testing::AssertionFailure() << "send failed";
    Bytes got;
    if (!to.receive_input(got, 3000)) return ::testing::AssertionFailure() << "no input arrived";
    if (got != record) return ::testing::AssertionFailure() << "input changed on the way";
    return ::testing::AssertionSuccess();
}

TEST_F(RelayWithProgramTest, HostAndClientMeetAndTalkThroughTheRelay) {
    Side host(0, relay_), client(1, relay_);
    ASSERT_TRUE(host.bound() && client.bound());
    handshake(host, client, "123456789", "987654321");
    // A fatal failure inside handshake() does not end this test by itself; without this return the
    // later steps would run against sides that never met.
    if (HasFatalFailure()) return;

    // Ping and Pong both ways.
    ASSERT_TRUE(host.send(MessageType::Ping, protocol::build_ping(), 0));
    EXPECT_TRUE(client.next(MessageType::Ping));
    ASSERT_TRUE(client.send(MessageType::Pong, protocol::build_pong()));
    EXPECT_TRUE(host.next(MessageType::Pong));
    ASSERT_TRUE(client.send(MessageType::Ping, protocol::build_ping()));
    EXPECT_TRUE(host.next(MessageType::Ping));
    ASSERT_TRUE(host.send(MessageType::Pong, protocol::build_pong()));
    EXPECT_TRUE(client.next(MessageType::Pong));

    // The video stream: full and region frames to the client, input frames to the host.
    RelayStream host_stream, client_stream;
    // Both streams give the host's ID as session, the same ID the client named as its target in
    // the Hello.
    ASSERT_TRUE(connect(host_stream, 'H', "123456789"));
    ASSERT_TRUE(connect(client_stream, 'C', "123456789"));
    EXPECT_TRUE(frame_arrives(host_stream, client_stream, random_bytes(250000, 1), false));
    EXPECT_TRUE(frame_arrives(host_stream, client_stream, random_bytes(3000, 2), true));
    EXPECT_TRUE(input_arrives(client_stream, host_stream, protocol::build_mouse_move(640, 360)));
    EXPECT_TRUE(input_arrives(client_stream, host_stream, protocol::build_key(0x41, true, 0, 30)));
    EXPECT_TRUE(input_arrives(client_stream, host_stream, protocol::build_secure_attention()));
    // Checked after all the traffic, so a stream that broke while its last record was still
    // delivered is caught too.
    EXPECT_FALSE(host_stream.is_broken());
    EXPECT_FALSE(client_stream.is_broken());
}

TEST_F(RelayWithProgramTest, ClientThatReconnectsIsPairedAgain) {
    Side host(0, relay_), client(1, relay_);
    handshake(host, client, "123456789", "987654321");
    if (HasFatalFailure()) return;
    RelayStream host_stream, client_stream;
    ASSERT_TRUE(connect(host_stream, 'H', "123456789"));
    ASSERT_TRUE(connect(client_stream, 'C', "123456789"));
    // One frame has to cross before the drop; otherwise a later failure could just as well come
    // from the first pairing.
    ASSERT_TRUE(frame_arrives(host_stream, client_stream, random_bytes(10000, 3), false));

    // The client's stream drops and comes back (as its video thread does after a stall).
    client_stream.close();
    // Only the client connects again. The host keeps the one stream it opened at the start, and
    // that stream must carry on with the new partner.
    ASSERT_TRUE(connect(client_stream, 'C', "123456789"));
    EXPECT_TRUE(frame_arrives(host_stream, client_stream, random_bytes(20000, 4), false));
    EXPECT_TRUE(input_arrives(client_stream, host_stream, protocol::build_lock()));

    // A whole new client process: new channel, Hello again, new stream. Its client ID moves to
    // the new port once the old one has been silent for 3 s.
    std::this_thread::sleep_for(3200ms);
    // The first client's channel is still open here but has sent no datagram since its Hello, so
    // the 3.2 s pause puts it past the 3 s limit.
    Side client2(1, relay_);
    handshake(host, client2, "123456789", "987654321");
    if (HasFatalFailure()) return;
    RelayStream client2_stream;
    // client_stream has not been closed, so the new stream must take over the session from one
    // that is still connected.
    ASSERT_TRUE(connect(client2_stream, 'C', "123456789"));
    EXPECT_TRUE(frame_arrives(host_stream, client2_stream, random_bytes(30000, 5), true));
    // The Ping leaves from the new client's port, so its arrival shows that datagrams, and not
    // only the stream, now follow the new client.
    ASSERT_TRUE(client2.send(MessageType::Ping, protocol::build_ping()));
    EXPECT_TRUE(host.next(MessageType::Ping));
}

TEST_F(RelayWithProgramTest, TwoSessionsNeverSeeEachOther) {
    Side host_a(0, relay_), client_a(1, relay_), host_b(0, relay_), client_b(1, relay_);
    handshake(host_a, client_a, "111111111", "222222222");
    handshake(host_b, client_b, "333333333", "444444444");
    if (HasFatalFailure()) return;
    RelayStream ha, ca, hb, cb;
    // Both hosts connect before either client, so the order of arrival cannot pair them correctly
    // by luck. Joining each client to the latest host, for example, would put ca on hb.
    ASSERT_TRUE(connect(ha, 'H', "111111111"));
    ASSERT_TRUE(connect(hb, 'H', "333333333"));
    ASSERT_TRUE(connect(ca, 'C', "111111111"));
    ASSERT_TRUE(connect(cb, 'C', "333333333"));

    // Both frames have 40000 bytes and the same dimensions, so only their contents can reveal a
    // mix-up; the wheel records differ in the same way, by 120 against -120.
    EXPECT_TRUE(frame_arrives(ha, ca, random_bytes(40000, 6), false));
    EXPECT_TRUE(frame_arrives(hb, cb, random_bytes(40000, 7), false));
    EXPECT_TRUE(input_arrives(ca, ha, protocol::build_wheel(120)));
    EXPECT_TRUE(input_arrives(cb, hb, protocol::build_wheel(-120)));
    ASSERT_TRUE(client_a.send(MessageType::Ping, protocol::build_ping()));
    EXPECT_TRUE(host_a.next(MessageType::Ping));
    ASSERT_TRUE(host_b.send(MessageType::Pong, protocol::build_pong()));
    EXPECT_TRUE(client_b.next(MessageType::Pong));

    // Nothing else arrived anywhere.
    RelayFrame f;
    Bytes record;
    EXPECT_FALSE(ca.receive_frame(f, 100));
    EXPECT_FALSE(cb.receive_frame(f, 100));
    EXPECT_FALSE(ha.receive_input(record, 100));
    EXPECT_FALSE(hb.receive_input(record, 100));
    // The counts cannot cancel out, so the sum is 0 only if all four sides are empty. Strays that
    // next() kept aside earlier in the test are counted as well.
    EXPECT_EQ(
        host_a.drain(100ms) + client_a.drain(10ms) + host_b.drain(10ms) + client_b.drain(10ms), 0u);
}

}  // namespace
}  // namespace kelu::relay_test
