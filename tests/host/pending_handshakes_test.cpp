// The host's table of handshakes under way, with the program's own handshake on both sides:
// askers keep their own handshakes, a HelloFinish finds the one it finishes, and nothing a
// stranger sends spoils someone else's.
#include <gtest/gtest.h>

#include "crypto/x25519.h"
#include "host/pending_handshakes.h"
#include "secure/client_handshake.h"

using namespace kelu;
using namespace kelu::host;

namespace {

const std::string kHostId = "123456789";
const net::Endpoint kRelay{"10.0.0.1", 50400};

crypto::KeyPair key() { return *crypto::generate_key_pair(); }

// One client's side of a handshake, and the host's answer to its Hello in the table.
struct Asker {
    Asker(const crypto::KeyPair& host_key, std::string id, net::Endpoint from)
        : client_key(key()), client(client_key, kHostId, id), source(std::move(from)) {
        hello = *client.make_hello();
        auto handshake = std::make_unique<secure::HostHandshake>(host_key, kHostId);
        client_id = *handshake->read_hello(hello);
        entry.handshake = std::move(handshake);
        entry.hello_ack = *entry.handshake->make_hello_ack();
        entry.client_id = client_id;
        entry.source = source;
        entry.hello = hello;
    }
    protocol::Bytes finish(const protocol::Bytes& hello_ack) {
        EXPECT_TRUE(client.read_hello_ack(hello_ack));
        return *client.make_hello_finish(std::nullopt);
    }

    crypto::KeyPair client_key;
    secure::ClientHandshake client;
    net::Endpoint source;
    std::string client_id;
    protocol::Bytes hello;
    PendingHandshake entry;
};

}  // namespace

TEST(PendingHandshakes, EachAskerKeepsItsOwnAndAHelloFinishFindsItsHandshake) {
    const crypto::KeyPair host_key = key();
    PendingHandshakes table;
    // Through a relay both come from the relay's address; their client IDs keep them apart.
    Asker real(host_key, "111111111", kRelay);
    Asker stranger(host_key, "222222222", kRelay);
    const protocol::Bytes real_ack = table.add(std::move(real.entry)).hello_ack;
    const protocol::Bytes stranger_ack = table.add(std::move(stranger.entry)).hello_ack;
    // The stranger asks again and again: it replaces only its own handshake.
    for (int i = 0; i < 5; ++i) {
        Asker again(host_key, "222222222", kRelay);
        table.add(std::move(again.entry));
    }
    EXPECT_EQ(table.size(), 2u);
    ASSERT_NE(table.find_hello(real.hello, kRelay), nullptr);
    EXPECT_EQ(table.find_hello(real.hello, {"10.0.0.2", 50400}), nullptr);

    // Junk, and a finish of the stranger's replaced handshake, open nothing and spoil nothing.
    EXPECT_EQ(table.match_finish(protocol::Bytes(64, 0x5A), kRelay).kind,
              PendingHandshakes::Finish::Kind::Nobody);
    EXPECT_EQ(table.match_finish(stranger.finish(stranger_ack), kRelay).kind,
              PendingHandshakes::Finish::Kind::Nobody);

    const protocol::Bytes finish = real.finish(real_ack);
    // From another address it is nobody's (on a LAN the address is the asker).
    EXPECT_EQ(table.match_finish(finish, {"10.0.0.2", 50400}).kind,
              PendingHandshakes::Finish::Kind::Nobody);
    const auto opened = table.match_finish(finish, kRelay);
    ASSERT_EQ(opened.kind, PendingHandshakes::Finish::Kind::Opened);
    EXPECT_EQ(opened.entry->client_id, "111111111");
    EXPECT_EQ(opened.identity.public_key, real.client_key.public_key);
    ASSERT_TRUE(opened.entry->handshake->keys());
    // The same bytes again are a repeat, answered without deciding twice.
    opened.entry->outcome = HandshakeOutcome::Accepted;
    const auto repeat = table.match_finish(finish, kRelay);
    EXPECT_EQ(repeat.kind, PendingHandshakes::Finish::Kind::Repeat);
    EXPECT_EQ(repeat.entry, opened.entry);
    EXPECT_EQ(table.accepted_of("111111111"), opened.entry);
    EXPECT_EQ(table.accepted_of("222222222"), nullptr);
    table.forget_decided();
    EXPECT_EQ(table.size(), 1u);
}

TEST(PendingHandshakes, TheTableIsBoundedOldestFirstButKeepsTheOneBeingDecided) {
    const crypto::KeyPair host_key = key();
    PendingHandshakes table;
    Asker deciding(host_key, "100000000", kRelay);
    table.add(std::move(deciding.entry)).outcome = HandshakeOutcome::Deciding;
    Asker oldest(host_key, "100000001", kRelay);
    table.add(std::move(oldest.entry));
    for (int i = 2; i < 20; ++i) {
        Asker a(host_key, std::to_string(100000000 + i), kRelay);
        table.add(std::move(a.entry));
    }
    EXPECT_EQ(table.size(), PendingHandshakes::kCapacity);
    ASSERT_NE(table.deciding(), nullptr);
    EXPECT_EQ(table.deciding()->client_id, "100000000");
    EXPECT_EQ(table.find_hello(oldest.hello, kRelay), nullptr);
    // A new Hello of the asker being decided does not push its handshake out either.
    Asker again(host_key, "100000000", kRelay);
    table.add(std::move(again.entry));
    ASSERT_NE(table.deciding(), nullptr);
    EXPECT_EQ(table.deciding()->client_id, "100000000");
}
