// Encrypted sessions on a real HostApp: a controller made of the program's own handshake and
// channel. The decision waits for the HelloFinish; everything after it is sealed; clear or forged
// datagrams change nothing; the password is proven inside the handshake and cannot be replayed;
// the access list binds an ID to its key; older clients get in only as "UnencryptedPeers" says.
#include <gtest/gtest.h>

#include <windows.h>

#include "crypto/x25519.h"
#include "support/device_key_support.h"
#include "host/host_session_support.h"
#include "secure/client_handshake.h"
#include "secure/handshake_text.h"
#include "settings/device_key_win.h"
#include "settings/known_devices_win.h"
#include "settings/unattended_password_win.h"

using namespace kelu;
using namespace kelu::host_test;

namespace {

using test::kAccepted;
using test::kHelloFinish;
using test::new_key;

// A controller that speaks the encrypted handshake with a device key of its own.
class SecureClient {
public:
    SecureClient(net::Endpoint host, crypto::KeyPair key = new_key(),
                 std::string client_id = kClientId)
        : peer(host), key_(key), client_id_(std::move(client_id)) {}

    // Hello, then the host's HelloAck read and checked. False when no answer came.
    bool start(std::chrono::milliseconds timeout = 8000ms) {
        handshake_ = std::make_unique<secure::ClientHandshake>(key_, kHostId, client_id_);
        const auto hello = handshake_->make_hello();
        if (!hello || !peer.send_clear(MessageType::Hello, *hello)) return false;
        const auto ack = peer.wait_for(MessageType::HelloAck, timeout);
        if (!ack) return false;
        const auto host = handshake_->read_hello_ack(ack->payload);
        if (!host) return false;
        host_key = host->public_key;
        return true;
    }
    // The HelloFinish, with the proof for `password` when one is given.
    Bytes finish(const std::string& password = {}) {
        std::optional<crypto::Key> verifier;
        if (!password.empty()) verifier = config::password_verifier_for_host(password, kHostId);
        const auto finish = handshake_->make_hello_finish(verifier);
        const auto keys = handshake_->keys();
        if (!finish || !keys) return {};
        channel = std::make_shared<secure::SecureChannel>(*keys, secure::Side::Client);
        peer.seal_with(channel);
        peer.send_clear(kHelloFinish, *finish);
        return *finish;
    }
    bool accepted(std::chrono::milliseconds timeout = 8000ms) {
        const auto a = peer.wait_for(kAccepted, timeout);
        return a && a->sealed;
    }

    TestPeer peer;
    crypto::Key host_key{};
    std::shared_ptr<secure::SecureChannel> channel;

private:
    crypto::KeyPair key_;
    std::string client_id_;
    std::unique_ptr<secure::ClientHandshake> handshake_;
};

using HostSecure = HostAppTest;

bool prompt_shown() { return FindWindowW(nullptr, L"KeluDesk - Connection Request") != nullptr; }

}  // namespace

// The HelloAck carries the host's device key and decides nothing; the sealed Accepted follows
// the HelloFinish. Then the whole session is sealed: pictures, pings, the end. Clear datagrams
// and a sealed datagram with one bit changed do nothing, even from the client's own address.
TEST_F(HostSecure, TheSessionStartsOnlyAfterTheFinishAndIsSealedThroughout) {
    store_settings(
        [](config::AppConfig& c) { c.UnencryptedPeers = config::UnencryptedPeers::Refuse; });
    RunningHost host(port_);
    SecureClient client(host.endpoint());
    ASSERT_TRUE(client.start());
    const auto own = config::load_or_create_device_key();
    ASSERT_TRUE(own.key);
    EXPECT_EQ(client.host_key, own.key->public_key);
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(host.app().session_active()) << "a HelloAck is not an acceptance";

    ASSERT_FALSE(client.finish().empty());
    ASSERT_TRUE(client.accepted());
    ASSERT_TRUE(host.wait_session(true));
    // Pictures arrive, sealed, and nothing of the session arrives clear.
    ASSERT_TRUE(client.peer.poll_until([&] { return client.peer.video_chunks() > 0; }, 8000ms));
    for (const Packet& p : client.peer.take_all()) {
        EXPECT_TRUE(p.sealed || p.type == type_byte(MessageType::HostAnnounce))
            << "clear message of type " << int(p.type);
    }

    // Clear messages of a session, and a forged sealed Bye, change nothing.
    ASSERT_TRUE(client.peer.send_clear(MessageType::Bye, protocol::build_bye(0, {})));
    ASSERT_TRUE(client.peer.send_clear(MessageType::Ping));
    ASSERT_TRUE(client.peer.channel().send_sealed(
        type_byte(MessageType::Bye), protocol::build_bye(0, {}), protocol::kTrafficDefault,
        protocol::kChannelSession,
        [&](const protocol::PacketBuilder& h, std::uint8_t inner, protocol::ByteView data) {
            Bytes d = client.channel->seal_datagram(h, inner, data);
            d[d.size() - 1] ^= 0x01;  // one bit of the tag
            return d;
        }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(host.app().session_active());
    client.peer.forget();
    ASSERT_TRUE(client.peer.send(MessageType::Ping));
    const auto pong = client.peer.wait_for(MessageType::Pong, 2000ms);
    ASSERT_TRUE(pong);
    EXPECT_TRUE(pong->sealed);

    // The sealed Bye ends it.
    ASSERT_TRUE(client.peer.send(MessageType::Bye, protocol::build_bye(0, {})));
    EXPECT_TRUE(host.wait_session(false));
}

// The unattended-access password is proven inside the handshake: the right one gets in without
// a box; a wrong one, none, or the HelloFinish of an earlier handshake replayed into a new one,
// never do.
TEST_F(HostSecure, PasswordProofIsCheckedAndCannotBeReplayed) {
    store_settings([](config::AppConfig& c) {
        c.UnattendedPasswordHash = config::hash_unattended_password("open sesame", kHostId);
    });
    RunningHost host(port_);
    Bytes captured;
    {
        SecureClient client(host.endpoint());
        ASSERT_TRUE(client.start());
        captured = client.finish("open sesame");
        ASSERT_TRUE(client.accepted());
        EXPECT_FALSE(prompt_shown());
        ASSERT_TRUE(client.peer.send(MessageType::Bye, protocol::build_bye(0, {})));
        ASSERT_TRUE(host.wait_session(false));
    }
    {
        // The earlier HelloFinish in a new handshake: it does not even open.
        SecureClient replay(host.endpoint());
        ASSERT_TRUE(replay.start());
        ASSERT_TRUE(replay.peer.send_clear(kHelloFinish, captured));
        EXPECT_TRUE(replay.peer.quiet(kAccepted, 1000ms));
        EXPECT_FALSE(host.app().session_active());
        EXPECT_FALSE(prompt_shown());
    }
    // (Each from its own ID: a refused ID is refused without a box for a while.)
    for (const auto& [wrong, id] : {std::pair<std::string, std::string>("open sesame!", "444555666"),
                                    std::pair<std::string, std::string>("", "777888999")}) {
        SCOPED_TRACE(wrong.empty() ? "no password" : "wrong password");
        SecureClient client(host.endpoint(), new_key(), id);
        ASSERT_TRUE(client.start());
        client.finish(wrong);
        // Not proven: the person at the host decides.
        const ConsentAnswer no = answer_consent(IDNO);
        ASSERT_TRUE(no.answered);
        EXPECT_NE(no.text.find(L"fingerprint"), std::wstring::npos) << no.text.c_str();
        const auto bye = client.peer.wait_for(MessageType::Bye);
        ASSERT_TRUE(bye);
        while (bye->payload[0] == protocol::kByeAsking) {
            const auto next = client.peer.wait_for(MessageType::Bye);
            ASSERT_TRUE(next);
            if (next->payload[0] != protocol::kByeAsking) {
                EXPECT_EQ(next->payload[0], protocol::kByeRejected);
                break;
            }
        }
        EXPECT_FALSE(host.app().session_active());
        std::this_thread::sleep_for(200ms);
    }
}

// With the access list on, an allowed ID must bring the key it first came with. The consent box
// says whether the key is known. Without the list nothing is pinned by a refusal.
TEST_F(HostSecure, AccessListBindsAnAllowedIdToItsKey) {
    store_settings([](config::AppConfig& c) {
        c.RestrictAccessAcl = true;
        c.AccessAllowedClients = {kClientId};
    });
    RunningHost host(port_);
    const crypto::KeyPair first = new_key();
    {
        SecureClient client(host.endpoint(), first);
        ASSERT_TRUE(client.start());
        client.finish();
        ASSERT_TRUE(client.accepted());
        ASSERT_TRUE(client.peer.send(MessageType::Bye, protocol::build_bye(0, {})));
        ASSERT_TRUE(host.wait_session(false));
    }
    const config::PinLookup pin = config::read_pin(config::PinStore::KnownClients, kClientId);
    ASSERT_EQ(pin.state, config::PinLookup::State::Pinned);
    EXPECT_EQ(pin.key, first.public_key);
    {
        SecureClient impostor(host.endpoint());  // the same ID, another key
        ASSERT_TRUE(impostor.start());
        impostor.finish();
        const auto bye = impostor.peer.wait_for(MessageType::Bye);
        ASSERT_TRUE(bye);
        EXPECT_EQ(bye->payload[0], protocol::kByeRejected);
        EXPECT_FALSE(prompt_shown());
        EXPECT_FALSE(host.app().session_active());
    }
    EXPECT_EQ(config::read_pin(config::PinStore::KnownClients, kClientId).key, first.public_key);
    SecureClient again(host.endpoint(), first);
    ASSERT_TRUE(again.start());
    again.finish();
    EXPECT_TRUE(again.accepted());
}

// A client that speaks the older clear-text protocol: refused with Refuse; with Ask let in only
// by the person, whose box says the connection is not encrypted (even where this host accepts
// automatically); with Allow as before.
TEST_F(HostSecure, OlderClientsAsTheSettingSays) {
    struct Case {
        const char* name;
        config::UnencryptedPeers setting;
        bool asks;
        bool accepted;
    };
    using Setting = config::UnencryptedPeers;
    const Case cases[] = {
        {"refuse", Setting::Refuse, false, false},
        {"ask", Setting::Ask, true, true},
        {"as before", Setting::Allow, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store_settings([&](config::AppConfig& a) { a.UnencryptedPeers = c.setting; });
        RunningHost host(port_);
        TestPeer client(host.endpoint());
        ASSERT_TRUE(client.hello());
        if (c.asks) {
            const ConsentAnswer yes = answer_consent(IDYES);
            ASSERT_TRUE(yes.answered);
            EXPECT_NE(yes.text.find(L"NOT encrypted"), std::wstring::npos) << yes.text.c_str();
        }
        if (c.accepted) {
            EXPECT_TRUE(client.wait_for(MessageType::HelloAck));
            EXPECT_TRUE(host.wait_session(true));
        } else {
            const auto bye = client.wait_for(MessageType::Bye);
            ASSERT_TRUE(bye);
            EXPECT_EQ(bye->payload[0], protocol::kByeRejected);
            EXPECT_FALSE(prompt_shown());
            EXPECT_FALSE(host.app().session_active());
        }
    }
}
