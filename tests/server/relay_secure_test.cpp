// A whole encrypted session through the real kelu-relay: the longer Hello and HelloAck, the new
// HelloFinish and Sealed datagrams, and sealed stream frames cross unchanged and open at the
// other end.
#include <gtest/gtest.h>

#include "crypto/x25519.h"
#include "protocol/packet.h"
#include "relay_fixture.h"
#include "secure/client_handshake.h"
#include "secure/host_handshake.h"
#include "secure/secure_channel.h"

namespace kelu::relay_test {
namespace {

using namespace kelu::secure;

// The payload of a datagram received from the relay, checked for its type.
std::optional<Bytes> payload_of(const std::optional<Bytes>& datagram, std::uint8_t type) {
    // A time-out, a datagram that does not parse and a wrong type all give nullopt, so the caller
    // needs a single ASSERT for the three.
    if (!datagram) return std::nullopt;
    const auto p = protocol::parse_packet(*datagram);
    if (!p || p->header.type != type) return std::nullopt;
    // The bytes are copied because callers pass the temporary result of receive(), which is gone
    // once the statement ends.
    return Bytes(p->payload.begin(), p->payload.end());
}

// The two handshake objects never touch each other: each message is built by one, crosses the
// relay and is read by the other. The order is fixed, since each reply builds on the message read
// before it, and the channels can be made only once both sides hold their keys.
TEST(RelaySecureSession, HandshakeSealedDatagramsAndStreamFramesCross) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    Peers p("123456789", "987654321");
    const crypto::KeyPair host_key = *crypto::generate_key_pair();
    const crypto::KeyPair client_key = *crypto::generate_key_pair();
    ClientHandshake client(client_key, p.host_id, p.client_id);
    HostHandshake host(host_key, p.host_id);

    p.host.send_to(relay.udp_port(), announce(p.host_id));
    // Waiting until the host's ID shows up in the relay's output means the Hello is not sent
    // before the relay knows the host.
    ASSERT_TRUE(relay.wait_for_output("123456789"));
    ASSERT_TRUE(p.client.send_to(relay.udp_port(), message(1, *client.make_hello())));
    const auto hello = payload_of(p.host.receive(), 1);
    ASSERT_TRUE(hello);
    // The exact size is checked so that a relay cutting the longer Hello down to a shorter form
    // would be noticed here.
    ASSERT_EQ(hello->size(), kSecureHelloSize);
    ASSERT_TRUE(host.read_hello(*hello).ok());
    ASSERT_TRUE(p.host.send_to(relay.udp_port(), message(2, *host.make_hello_ack())));
    const auto ack = payload_of(p.client.receive(), 2);
    ASSERT_TRUE(ack);
    const auto host_identity = client.read_hello_ack(*ack);
    ASSERT_TRUE(host_identity.ok());
    // The client learns the host's public key from the HelloAck alone; the host learns the
    // client's from the HelloFinish further down.
    EXPECT_EQ(host_identity->public_key, host_key.public_key);
    crypto::Key verifier{};
    // The fill value does not matter, only that both sides use the same verifier: the client puts
    // its proof into the HelloFinish and the host checks that proof with proof_matches().
    verifier.fill(3);
    ASSERT_TRUE(p.client.send_to(relay.udp_port(),
                                 message(kTypeHelloFinish, *client.make_hello_finish(verifier))));
    const auto finish = payload_of(p.host.receive(), kTypeHelloFinish);
    ASSERT_TRUE(finish);
    const auto client_identity = host.read_hello_finish(*finish);
    ASSERT_TRUE(client_identity.ok());
    EXPECT_EQ(client_identity->public_key, client_key.public_key);
    EXPECT_TRUE(host.proof_matches(verifier));

    // Each channel takes the keys of its own handshake, so a datagram opens at the far end only if
    // both handshakes arrived at matching keys.
    SecureChannel host_channel(*host.keys(), Side::Host);
    SecureChannel client_channel(*client.keys(), Side::Client);
    protocol::PacketBuilder session;
    session.set_channel(protocol::kChannelSession);
    ASSERT_TRUE(p.host.send_to(relay.udp_port(),
                               host_channel.seal_datagram(session, kInnerTypeAccepted, {})));
    const auto accepted = p.client.receive();
    ASSERT_TRUE(accepted);
    // The whole datagram is handed over, not just its payload as payload_of() would return it.
    const auto opened = client_channel.open_datagram(*accepted);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->inner_type, kInnerTypeAccepted);

    // 60000 bytes is close to the 65507 that a UDP datagram over IPv4 can carry, so this tests a
    // nearly full one.
    const Bytes clipboard = random_bytes(60000, 9);
    ASSERT_TRUE(
        p.client.send_to(relay.udp_port(), client_channel.seal_datagram(session, 80, clipboard)));
    const auto sealed = p.host.receive();
    ASSERT_TRUE(sealed);
    const auto clip = host_channel.open_datagram(*sealed);
    ASSERT_TRUE(clip);
    EXPECT_TRUE(Bytes(clip->payload.begin(), clip->payload.end()) == clipboard);

    // The relay stream: sealed frames are framed by their clear magic and length.
    TcpPeer host_stream = open_stream(relay, p.host_id, 'H');
    ASSERT_TRUE(host_stream.valid());
    TcpPeer client_stream = open_stream(relay, p.host_id, 'C');
    ASSERT_TRUE(client_stream.valid());
    const Bytes jpeg = random_bytes(300000, 10);
    // The four values not listed are zero; width and height come first, and the width is read back
    // from index 0 below.
    const std::uint16_t values[6] = {1920, 1080};
    const Bytes frame = host_channel.seal_stream_frame(net::RelayFrameKind::Full, values, jpeg);
    ASSERT_TRUE(streams_pass(host_stream, client_stream, frame));
    // The sender's own copy of the frame is opened here, so the evidence that the relay changed
    // nothing comes from streams_pass() above.
    const OpenedFrame picture = client_channel.open_stream_frame(frame);
    ASSERT_EQ(picture.status, StreamOpen::Opened);
    EXPECT_EQ(picture.header.values[0], 1920);
    EXPECT_TRUE(Bytes(picture.data.begin(), picture.data.end()) == jpeg);
    // The opposite direction: the client seals an input frame with its own channel and the host's
    // channel opens it.
    const Bytes input = client_channel.seal_stream_frame(net::RelayFrameKind::Input, values,
                                                         Bytes{4, 0x41, 0, 1, 0, 0, 0});
    ASSERT_TRUE(streams_pass(client_stream, host_stream, input));
    EXPECT_EQ(host_channel.open_stream_frame(input).status, StreamOpen::Opened);
    relay.stop();
}

}  // namespace
}  // namespace kelu::relay_test
