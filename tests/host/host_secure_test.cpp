// Encrypted sessions on a real HostApp: a controller made of the program's own handshake and
// channel. The decision waits for the HelloFinish; everything after it is sealed; clear or forged
// datagrams change nothing; the password is proven inside the handshake and cannot be replayed;
// the access list binds an ID to its key; older clients get in only as "UnencryptedPeers" says.
#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "crypto/x25519.h"
#include "log/log.h"
#include "protocol/device_id.h"
#include "support/device_key_support.h"
#include "host/host_session_support.h"
#include "host/secure_client.h"
#include "secure/channel_stream_cipher.h"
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

// The session's own device, proving its key again after a silence longer than the reconnect
// window (a relay that restarted keeps it unheard for several seconds), takes its session back:
// the same session goes on under new keys rather than a new one replacing it, so that what it
// had on its way (a file) is not lost.
TEST_F(HostSecure, TheSameKeyTakesItsSessionBackAfterALongSilence) {
    store_settings([](config::AppConfig&) {});
    log::set_log_enabled(true);
    const std::string log_path = log::log_file_path();
    std::remove(log_path.c_str());
    RunningHost host(port_, {}, [](host::HostApp& app) {
        host::GuardTimings t;
        t.reconnect_window = 200ms;
        t.move = 100ms;
        app.set_guard_timings(t);
        app.set_heartbeat_limits(6000ms, 6000ms);
    });
    const crypto::KeyPair key = new_key();
    SecureClient first(host.endpoint(), key);
    ASSERT_TRUE(first.start());
    ASSERT_FALSE(first.finish().empty());
    ASSERT_TRUE(first.accepted());
    ASSERT_TRUE(host.wait_session(true));
    std::this_thread::sleep_for(1200ms);  // unheard for six reconnect windows

    SecureClient again(host.endpoint(), key);  // from another port, as after a restart
    ASSERT_TRUE(again.start());
    ASSERT_FALSE(again.finish().empty());
    ASSERT_TRUE(again.accepted());
    EXPECT_TRUE(host.app().session_active());
    ASSERT_TRUE(again.peer.send(MessageType::Ping));
    const auto pong = again.peer.wait_for(MessageType::Pong, 2000ms);
    ASSERT_TRUE(pong);
    EXPECT_TRUE(pong->sealed);
    host.stop();
    log::set_log_enabled(false);
    std::ifstream file(log_path);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    EXPECT_NE(text.find("client reconnected"), std::string::npos) << text;
    std::size_t starts = 0;
    for (std::size_t at = text.find("incoming encrypted connection"); at != std::string::npos;
         at = text.find("incoming encrypted connection", at + 1))
        ++starts;
    EXPECT_EQ(starts, 1u) << "the session was started afresh:\n" << text;
}

// The unattended-access password is proven inside the handshake: the right one gets in without
// a box; a wrong one, none, or the HelloFinish of an earlier handshake replayed into a new one,
// never do.
TEST_F(HostSecure, PasswordProofIsCheckedAndCannotBeReplayed) {
    store_settings([](config::AppConfig& c) {
        c.UnattendedPasswordHash = config::hash_unattended_password("open sesame", kHostId);
    });
    // Each refused client is asked about at once (no pause after a No).
    RunningHost host(port_, {}, [](host::HostApp& app) {
        host::GuardTimings t;
        t.consent_pause = 0ms;
        app.set_guard_timings(t);
    });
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
    for (const auto& [wrong, id] :
         {std::pair<std::string, std::string>("open sesame!", "444555666"),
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

namespace {

// A stranger's Hellos from a socket of its own, each a new handshake, while the object lives.
// (Wine sends every loopback datagram from 127.0.0.1, so this stranger shares the client's
// address; the share each address gets is tested where other addresses exist.)
class HelloFlood {
public:
    HelloFlood(net::Endpoint to, std::chrono::milliseconds every) : channel_(1, 0) {
        EXPECT_TRUE(channel_.bind_local());
        channel_.set_peer(to);
        thread_ = std::thread([this, every] {
            for (int i = 0; !stop_; ++i) {
                secure::ClientHandshake h(new_key(), kHostId, std::to_string(500000000 + i % 7));
                channel_.send_message(type_byte(MessageType::Hello), *h.make_hello(),
                                      protocol::kTrafficDefault, protocol::kChannelSession);
                std::this_thread::sleep_for(every);
            }
        });
    }
    ~HelloFlood() {
        stop_ = true;
        thread_.join();
    }

private:
    net::UdpChannel channel_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The host's log for the length of a test, shown when the test failed.
class HostLog {
public:
    HostLog() {
        log::set_log_enabled(true);
        path_ = log::log_file_path();
        std::ofstream(path_, std::ios::trunc).close();
    }
    ~HostLog() {
        log::set_log_enabled(false);
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "--- host log ---\n%s\n", text().c_str());
    }
    std::string text() const {
        std::ifstream file(path_);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

private:
    std::string path_;
};

// The client's handshake through a relay, repeated until the relay knows the host (it learns
// it from the announces) and the host answers.
bool start_through_relay(SecureClient& client) {
    for (int i = 0; i < 8; ++i)
        if (client.start(1500ms)) return true;
    return false;
}

}  // namespace

// A clear Hello in the name of a client whose key this host has pinned is someone else's: refused,
// whatever "UnencryptedPeers" allows; an unpinned ID is let in as the setting says.
TEST_F(HostSecure, AClearHelloForAPinnedClientIsRefused) {
    store_settings(
        [](config::AppConfig& c) { c.UnencryptedPeers = config::UnencryptedPeers::Allow; });
    ASSERT_TRUE(config::write_pin(config::PinStore::KnownClients, kClientId, new_key().public_key));
    RunningHost host(port_);
    TestPeer impostor(host.endpoint());
    ASSERT_TRUE(impostor.hello(kHostId, kClientId));
    const auto bye = impostor.wait_for(MessageType::Bye);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->payload[0], protocol::kByeRejected);
    EXPECT_EQ(impostor.count(MessageType::HelloAck), 0u);
    EXPECT_FALSE(host.app().session_active());
    TestPeer old(host.endpoint());
    ASSERT_TRUE(old.hello(kHostId, "444555666"));
    EXPECT_TRUE(old.wait_for(MessageType::HelloAck));
}

// On the LAN, a stranger starting a new handshake again and again (as fast as its address's
// share allows) never replaces the client's handshake: each asker has its own.
TEST_F(HostSecure, AStrangersHandshakesDoNotReplaceTheClients) {
    store_settings([](config::AppConfig&) {});
    HostLog log;
    RunningHost host(port_);
    HelloFlood flood(host.endpoint(), 300ms);
    Sleep(300);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        SecureClient client(host.endpoint());
        ASSERT_TRUE(client.start());
        Sleep(250);  // the stranger's Hellos go on between the client's messages
        ASSERT_FALSE(client.finish().empty());
        ASSERT_TRUE(client.accepted());
        ASSERT_TRUE(client.peer.send(MessageType::Bye, protocol::build_bye(0, {})));
        ASSERT_TRUE(host.wait_session(false));
    }
}

// A stranger asking again and again under new IDs, each question answered No at once, gets
// only a few questions: the pause after a No grows, whoever asks, and those who ask meanwhile
// hear that the host is busy. A device whose key is pinned is asked about even during the
// pause. (Timings shortened in proportion: 2 s, doubling.)
TEST_F(HostSecure, ConsentQuestionsCannotBeFlooded) {
    store_settings(
        [](config::AppConfig& c) { c.InteractiveAccess = config::AccessPolicy::AlwaysAsk; });
    HostLog log;
    RunningHost host(port_, {}, [](host::HostApp& app) {
        host::GuardTimings t;
        t.consent_pause = 2000ms;
        t.consent_pause_longest = 60000ms;
        app.set_guard_timings(t);
    });
    std::atomic<bool> stop{false};
    std::atomic<int> questions{0};
    // The person answers each question No as soon as it shows.
    std::thread person([&] {
        while (!stop) {
            HWND box = FindWindowW(nullptr, L"KeluDesk - Connection Request");
            if (box == nullptr) {
                Sleep(20);
                continue;
            }
            ++questions;
            answer_consent(IDNO, 1000ms);
            while (!stop && IsWindow(box)) Sleep(20);
        }
    });
    struct Joined {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joined() {
            stop = true;
            thread.join();
        }
    } joined{stop, person};
    const auto end = Clock::now() + 8000ms;
    for (int i = 0; Clock::now() < end; ++i) {
        SecureClient stranger(host.endpoint(), new_key(), std::to_string(600000000 + i));
        if (stranger.start(1500ms)) {
            stranger.finish();
            stranger.peer.poll_until([&] { return stranger.peer.count(MessageType::Bye) > 1; },
                                     3000ms);
        }
        Sleep(100);
    }
    // Questions at 0 s and after the first pause; the next pause outlasts the run.
    EXPECT_LE(questions.load(), 3);
    EXPECT_GE(questions.load(), 1);
    EXPECT_NE(log.text().find("the last question was refused moments ago"), std::string::npos);

    // During the pause, a known device is still asked about.
    const crypto::KeyPair known = new_key();
    ASSERT_TRUE(config::write_pin(config::PinStore::KnownClients, "777888999", known.public_key));
    const int before = questions.load();
    Sleep(1000);  // this address's share of Hellos, spent by the stranger, comes back
    SecureClient friendly(host.endpoint(), known, "777888999");
    ASSERT_TRUE(friendly.start());
    friendly.finish();
    const auto end2 = Clock::now() + 5000ms;
    while (questions.load() == before && Clock::now() < end2) Sleep(50);
    EXPECT_EQ(questions.load(), before + 1);
}

// Through the real relay: a stranger that got its own HelloAck and tries to park a client stream
// before the session, a Hello flood from another address during the handshake, and three
// strangers at the client's own address pushing junk into the stream mid-session. The session
// starts, keeps its picture, is not ended, and no stranger reads a byte of the host's stream.
TEST_F(HostSecure, StrangersAroundTheRelaySessionChangeNothing) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    store_settings(
        [](config::AppConfig& c) { c.UnencryptedPeers = config::UnencryptedPeers::Refuse; });
    const relay::RelayEndpoint at = relay.endpoint();
    HostLog log;
    RunningHost host(port_, at);
    const net::Endpoint relay_udp{kLoopback, at.udp_port};
    protocol::StreamTicket junk{};
    junk.fill(0x5A);

    // (a) The stranger's handshake is answered, then it parks a stream: refused.
    SecureClient stranger(relay_udp, new_key(), "555555555");
    ASSERT_TRUE(start_through_relay(stranger));
    {
        net::RelayStream parked;
        parked.set_ticket(junk);
        EXPECT_FALSE(parked.connect({at.host, at.video_port}, at.video_port,
                                    protocol::StreamRole::Client, kHostId, at.signaling_port));
    }

    // (c) A stranger's new handshakes while the real client connects.
    std::optional<HelloFlood> flood;
    flood.emplace(relay_udp, 300ms);
    SecureClient client(relay_udp);
    ASSERT_TRUE(start_through_relay(client));
    ASSERT_FALSE(client.finish().empty());
    const auto accepted = client.peer.wait_for(test::kAccepted, 8000ms);
    ASSERT_TRUE(accepted);
    ASSERT_EQ(accepted->payload.size(), protocol::kStreamTicketSize);
    protocol::StreamTicket ticket{};
    std::copy(accepted->payload.begin(), accepted->payload.end(), ticket.begin());
    StreamClient stream;
    stream.secure_with(ticket, std::make_shared<secure::ChannelStreamCipher>(client.channel));
    ASSERT_TRUE(stream.open(at, 8000ms));
    ASSERT_TRUE(stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }, 10000ms));
    flood.reset();

    // (b) Three strangers at the client's own address, with junk tickets and junk frames.
    for (int i = 0; i < 3; ++i) {
        net::RelayStream intruder;
        intruder.set_ticket(junk);
        EXPECT_FALSE(intruder.connect({at.host, at.video_port}, at.video_port,
                                      protocol::StreamRole::Client, kHostId, at.signaling_port));
        net::RelayStream unregistered;
        if (unregistered.connect({at.host, at.video_port}, at.video_port,
                                 protocol::StreamRole::Client, "", at.signaling_port)) {
            unregistered.send_input(Bytes(40, 0x11));
            net::RelayFrame f;
            EXPECT_FALSE(unregistered.receive_frame(f, 500));
        }
    }
    // The session goes on: a fresh picture on request, no end, no broken stream.
    stream.forget();
    protocol::StreamSettingsRequest settings;
    settings.quality_preset = 1;
    ASSERT_TRUE(
        client.peer.send(MessageType::StreamSettings, protocol::build_stream_settings(settings)));
    EXPECT_TRUE(stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }, 10000ms));
    EXPECT_TRUE(host.app().session_active());
    EXPECT_EQ(client.peer.count(MessageType::Bye), 0u);
    EXPECT_FALSE(stream.broken());
}

namespace {

// The C runtime's standard output sent to a file while the object lives (the host writes its
// console lines with stdio from its own thread); what was caught goes on to the real standard
// output afterwards, so nothing the test framework printed meanwhile is lost.
class CapturedStdout {
public:
    CapturedStdout() {
        char dir[MAX_PATH] = {};
        char file[MAX_PATH] = {};
        if (GetTempPathA(MAX_PATH, dir) == 0 || GetTempFileNameA(dir, "kso", 0, file) == 0) return;
        path_ = file;
        std::fflush(stdout);
        saved_ = _dup(_fileno(stdout));
        const int fd = _open(path_.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
        if (saved_ < 0 || fd < 0 || _dup2(fd, _fileno(stdout)) != 0) {
            if (fd >= 0) _close(fd);
            return;
        }
        _close(fd);
        active_ = true;
    }
    ~CapturedStdout() {
        std::fflush(stdout);
        const std::string caught = active_ ? text() : std::string();
        if (saved_ >= 0) {
            _dup2(saved_, _fileno(stdout));
            _close(saved_);
        }
        if (!path_.empty()) DeleteFileA(path_.c_str());
        std::fputs(caught.c_str(), stdout);
        std::fflush(stdout);
    }
    CapturedStdout(const CapturedStdout&) = delete;
    CapturedStdout& operator=(const CapturedStdout&) = delete;
    bool active() const { return active_; }
    std::string text() const {
        std::fflush(stdout);
        std::ifstream file(path_, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

private:
    std::string path_;
    int saved_ = -1;
    bool active_ = false;
};

}  // namespace

// First contact while this host's "KnownClients" key refuses writing, accepted by the rules or
// by the person: the session runs all the same, nothing is pinned, and the person at the host is
// told on its console that the next connection from that ID cannot be checked against this one.
TEST_F(HostSecure, AClientKeyThatCannotBePinnedIsToldAndTheSessionRuns) {
    const std::wstring known_clients = std::wstring(test::kCurrentKey) + L"\\KnownClients";
    const std::string told =
        "[host] " + config::pin_not_saved_line(protocol::format_device_id(kClientId));
    for (const bool person : {false, true}) {
        SCOPED_TRACE(person ? "accepted by the person" : "accepted by the rules");
        store_settings([&](config::AppConfig& c) {
            c.UnencryptedPeers = config::UnencryptedPeers::Refuse;
            c.InteractiveAccess =
                person ? config::AccessPolicy::AlwaysAsk : config::AccessPolicy::AutoAccept;
        });
        test::ReadOnlyKey locked(known_clients.c_str());
        ASSERT_TRUE(locked.ok());
        CapturedStdout console;
        ASSERT_TRUE(console.active());
        RunningHost host(port_);
        SecureClient client(host.endpoint());
        ASSERT_TRUE(client.start());
        ASSERT_FALSE(client.finish().empty());
        if (person) {
            ASSERT_TRUE(answer_consent(IDYES).answered);
        }
        ASSERT_TRUE(client.accepted());
        ASSERT_TRUE(host.wait_session(true));
        EXPECT_EQ(config::read_pin(config::PinStore::KnownClients, kClientId).state,
                  config::PinLookup::State::None);
        // The session runs: a sealed ping is answered sealed, and the client's Bye ends it.
        client.peer.forget();
        ASSERT_TRUE(client.peer.send(MessageType::Ping));
        const auto pong = client.peer.wait_for(MessageType::Pong, 2000ms);
        ASSERT_TRUE(pong);
        EXPECT_TRUE(pong->sealed);
        EXPECT_NE(console.text().find(told), std::string::npos) << console.text();
        ASSERT_TRUE(client.peer.send(MessageType::Bye, protocol::build_bye(0, {})));
        EXPECT_TRUE(host.wait_session(false));
    }
}
