// Whole handshakes between a ClientHandshake and a HostHandshake: identities, keys, the password
// proof, and the refusals (older peers, other devices, changed messages, replayed proofs).
#include <gtest/gtest.h>

#include <string>

#include "crypto/x25519.h"
#include "protocol/device_id.h"
#include "secure/client_handshake.h"
#include "secure/handshake_text.h"
#include "secure/host_handshake.h"

namespace kelu::secure {
namespace {

constexpr std::string_view kHostId = "123456789";
constexpr std::string_view kClientId = "987654321";

crypto::Key verifier_of(std::uint8_t seed) {
    crypto::Key k{};
    k.fill(seed);
    return k;
}

struct Devices {
    crypto::KeyPair host_key = crypto::generate_key_pair().value();
    crypto::KeyPair client_key = crypto::generate_key_pair().value();
};

struct Session {
    ClientHandshake client;
    HostHandshake host;
    Session(const Devices& d, std::string_view target = kHostId)
        : client(d.client_key, target, kClientId), host(d.host_key, kHostId) {}
};

// Messages 1 and 2; returns what the client learnt.
HostIdentity first_two(Session& s) {
    auto hello = s.client.make_hello();
    EXPECT_TRUE(hello.ok());
    EXPECT_EQ(hello->size(), kSecureHelloSize);
    auto id = s.host.read_hello(*hello);
    EXPECT_TRUE(id.ok());
    auto ack = s.host.make_hello_ack();
    EXPECT_TRUE(ack.ok());
    EXPECT_EQ(ack->size(), kSecureHelloAckSize);
    auto host = s.client.read_hello_ack(*ack);
    EXPECT_TRUE(host.ok());
    return host.ok() ? *host : HostIdentity{};
}

TEST(Handshake, ClientAndHostAgreeOnKeysAndLearnEachOther) {
    Devices d;
    Session s(d);
    const HostIdentity host = first_two(s);
    EXPECT_EQ(host.public_key, d.host_key.public_key);
    auto finish = s.client.make_hello_finish(std::nullopt);
    ASSERT_TRUE(finish.ok());
    EXPECT_EQ(finish->size(), kHelloFinishSize);
    auto client = s.host.read_hello_finish(*finish);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client->public_key, d.client_key.public_key);
    EXPECT_FALSE(client->has_proof);
    EXPECT_FALSE(s.host.proof_matches(verifier_of(1)));
    EXPECT_EQ(s.host.client_id(), kClientId);

    const auto ck = s.client.keys();
    const auto hk = s.host.keys();
    ASSERT_TRUE(ck.ok() && hk.ok());
    EXPECT_EQ(ck->client_to_host, hk->client_to_host);
    EXPECT_EQ(ck->host_to_client, hk->host_to_client);
    EXPECT_NE(ck->client_to_host, ck->host_to_client);

    // Steps out of order are refused, not crashed on.
    EXPECT_EQ(s.client.make_hello().error(), HandshakeError::OutOfOrder);
    EXPECT_EQ(s.host.make_hello_ack().error(), HandshakeError::OutOfOrder);
}

TEST(Handshake, PasswordProofIsFreshAndBoundToItsHandshake) {
    Devices d;
    const crypto::Key right = verifier_of(7);

    Session first(d);
    first_two(first);
    auto finish = first.client.make_hello_finish(right);
    ASSERT_TRUE(finish.ok());
    EXPECT_EQ(finish->size(), kHelloFinishWithProofSize);
    auto client = first.host.read_hello_finish(*finish);
    ASSERT_TRUE(client.ok() && client->has_proof);
    EXPECT_TRUE(first.host.proof_matches(right));
    EXPECT_FALSE(first.host.proof_matches(verifier_of(8)));

    // The same devices and password again: the proof differs (it covers this handshake's hash).
    Session second(d);
    first_two(second);
    auto finish2 = second.client.make_hello_finish(right);
    ASSERT_TRUE(finish2.ok());
    EXPECT_NE(*finish2, *finish);
    ASSERT_TRUE(second.host.read_hello_finish(*finish2).ok());
    EXPECT_TRUE(second.host.proof_matches(right));

    // A HelloFinish captured from the first handshake is refused by a third one.
    Session third(d);
    first_two(third);
    EXPECT_EQ(third.host.read_hello_finish(*finish).error(), HandshakeError::Refused);
    EXPECT_FALSE(third.host.proof_matches(right));

    // A wrong password: the handshake completes, the proof does not match.
    Session wrong(d);
    first_two(wrong);
    ASSERT_TRUE(wrong.host.read_hello_finish(*wrong.client.make_hello_finish(verifier_of(9))).ok());
    EXPECT_FALSE(wrong.host.proof_matches(right));
}

TEST(Handshake, OlderPeersAndOtherDevicesAreTold) {
    Devices d;
    {
        // An older client's clear Hello; an older host's clear HelloAck.
        HostHandshake host(d.host_key, kHostId);
        EXPECT_EQ(host.read_hello(protocol::build_hello(kHostId, kClientId)).error(),
                  HandshakeError::NotSecure);
        ClientHandshake client(d.client_key, kHostId, kClientId);
        ASSERT_TRUE(client.make_hello().ok());
        EXPECT_EQ(client.read_hello_ack(protocol::build_hello_ack(kHostId, kClientId)).error(),
                  HandshakeError::NotSecure);
    }
    {
        // A Hello for another host ID; a HelloAck naming another client.
        Session s(d, "111111111");
        auto hello = s.client.make_hello();
        EXPECT_EQ(s.host.read_hello(*hello).error(), HandshakeError::WrongPeer);
        Session t(d);
        ASSERT_TRUE(t.host.read_hello(*t.client.make_hello()).ok());
        auto ack = *t.host.make_hello_ack();
        protocol::write_id_field(&ack[14], protocol::kIdFieldSize, "222222222");
        EXPECT_EQ(t.client.read_hello_ack(ack).error(), HandshakeError::WrongPeer);
    }
    {
        // Bad IDs never start a handshake.
        ClientHandshake client(d.client_key, "12345", kClientId);
        EXPECT_EQ(client.make_hello().error(), HandshakeError::BadDeviceId);
        HostHandshake host(d.host_key, "");
        EXPECT_EQ(host.read_hello(Bytes(96)).error(), HandshakeError::BadDeviceId);
    }
}

TEST(Handshake, ChangedMessagesAreRefused) {
    Devices d;
    {
        // A HelloAck whose handshake bytes were changed on the way.
        Session s(d);
        ASSERT_TRUE(s.host.read_hello(*s.client.make_hello()).ok());
        auto ack = *s.host.make_hello_ack();
        ack[100] ^= 1;
        EXPECT_EQ(s.client.read_hello_ack(ack).error(), HandshakeError::Refused);
        EXPECT_EQ(s.client.make_hello_finish(std::nullopt).error(), HandshakeError::OutOfOrder);
    }
    {
        // The IDs in the clear part are bound too: the relay cannot re-address a Hello.
        Session s(d);
        auto hello = *s.client.make_hello();
        protocol::write_id_field(&hello[14], protocol::kIdFieldSize, "555555555");
        ASSERT_TRUE(s.host.read_hello(hello).ok());  // message 1 is not authenticated yet
        auto ack = *s.host.make_hello_ack();
        protocol::write_id_field(&ack[14], protocol::kIdFieldSize, "987654321");
        EXPECT_EQ(s.client.read_hello_ack(ack).error(), HandshakeError::Refused);
    }
    for (std::size_t at : {0u, 47u, 63u}) {
        // HelloFinish changed in the key, the tag, or cut.
        Session s(d);
        first_two(s);
        const auto finish = *s.client.make_hello_finish(std::nullopt);
        auto changed = finish;
        changed[at] ^= 0x40;
        EXPECT_EQ(s.host.read_hello_finish(changed).error(), HandshakeError::Refused) << at;
        EXPECT_FALSE(s.host.keys().ok());
        // A message that does not open spoils nothing: the client's own still finishes.
        EXPECT_TRUE(s.host.read_hello_finish(finish).ok()) << at;
        EXPECT_TRUE(s.host.keys().ok());
    }
    {
        Session s(d);
        first_two(s);
        auto finish = *s.client.make_hello_finish(std::nullopt);
        finish.pop_back();
        EXPECT_EQ(s.host.read_hello_finish(finish).error(), HandshakeError::Malformed);
    }
}

}  // namespace
}  // namespace kelu::secure
