// Only the accepted client steers or ends a session: strangers' Hellos during a session, claims
// to move it, and the consent box that must neither freeze the host nor be answered by stray
// keys. A real HostApp, on the LAN and through a real kelu-relay.
#include <gtest/gtest.h>

#include <windows.h>

#include "host/host_session_support.h"
#include "support/desktop_input_win.h"

using namespace kelu;
using namespace kelu::host_test;

namespace {

constexpr const char* kOtherClient = "444555666";

class HostGuard : public HostAppTest {
protected:
    // Waits short enough for a test, in the same proportions as the real ones.
    static host::GuardTimings quick() {
        host::GuardTimings t;
        t.stale_session = 2000ms;
        t.move = 1000ms;
        t.reconnect_window = 5000ms;
        // Wine's box may take a couple of seconds before it takes an answer.
        t.consent_timeout = 5000ms;
        t.refusal_memory = 2500ms;
        t.consent_pause = 1000ms;
        return t;
    }
    std::function<void(host::HostApp&)> with_quick_timings() {
        return [](host::HostApp& app) { app.set_guard_timings(quick()); };
    }
    // The reason of the next Bye that ends something (the host's "asking" notice ends nothing).
    static std::optional<std::uint8_t> bye_reason(TestPeer& p, std::chrono::milliseconds t = 3000ms) {
        const auto end = Clock::now() + t;
        while (Clock::now() < end) {
            const auto bye = p.wait_for(MessageType::Bye, std::chrono::duration_cast<
                                                              std::chrono::milliseconds>(end - Clock::now()));
            if (!bye || bye->payload.empty()) return std::nullopt;
            if (bye->payload[0] != protocol::kByeAsking) return bye->payload[0];
        }
        return std::nullopt;
    }
};

HWND consent_box() { return FindWindowW(nullptr, L"KeluDesk - Connection Request"); }

bool wait_box(bool open, std::chrono::milliseconds timeout = 8000ms) {
    const auto end = Clock::now() + timeout;
    while ((consent_box() != nullptr) != open) {
        if (Clock::now() >= end) return false;
        Sleep(20);
    }
    return true;
}

}  // namespace

TEST_F(HostGuard, AStrangersHelloGetsBusyUntilTheClientFallsSilent) {
    store_settings([](config::AppConfig&) {});
    RunningHost host(port_, {}, with_quick_timings());
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));

    // While the client talks, another client is told the host is busy and nothing changes.
    TestPeer stranger(host.endpoint());
    ASSERT_TRUE(peer.send(MessageType::Ping));
    ASSERT_TRUE(stranger.hello(kHostId, kOtherClient));
    EXPECT_EQ(bye_reason(stranger), protocol::kByeBusy);
    EXPECT_EQ(stranger.count(MessageType::HelloAck), 0u);
    ASSERT_TRUE(peer.send(MessageType::Ping));
    EXPECT_TRUE(peer.wait_for(MessageType::Pong));
    EXPECT_EQ(peer.count(MessageType::Bye), 0u);
    EXPECT_TRUE(host.app().session_active());

    // Silent past the limit, the client loses the session to the newcomer. (Its socket keeps
    // taking the video meanwhile, so the Bye that ends its session is not crowded out.)
    peer.drain(2300ms);
    stranger.forget();
    ASSERT_TRUE(stranger.hello(kHostId, kOtherClient));
    EXPECT_TRUE(stranger.wait_for(MessageType::HelloAck));
    EXPECT_EQ(bye_reason(peer), protocol::kByeNormal);
    ASSERT_TRUE(stranger.send(MessageType::Ping));
    EXPECT_TRUE(stranger.wait_for(MessageType::Pong));
}

TEST_F(HostGuard, TheClientsIdFromANewAddressMovesTheSessionOnlyOnceTheOldOneIsSilent) {
    store_settings([](config::AppConfig&) {});
    RunningHost host(port_, {}, with_quick_timings());
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));

    TestPeer claimant(host.endpoint());
    ASSERT_TRUE(peer.send(MessageType::Ping));
    ASSERT_TRUE(peer.wait_for(MessageType::Pong));
    ASSERT_TRUE(claimant.hello());
    EXPECT_TRUE(claimant.quiet(MessageType::HelloAck, 400ms));
    EXPECT_EQ(claimant.take_all().size(), 0u);
    ASSERT_TRUE(peer.send(MessageType::Ping));
    EXPECT_TRUE(peer.wait_for(MessageType::Pong));  // still the session's peer

    // After a second of silence from the old address, the claim is a reconnect.
    Sleep(1300);
    ASSERT_TRUE(claimant.hello());
    EXPECT_TRUE(claimant.wait_for(MessageType::HelloAck));
    EXPECT_TRUE(host.app().session_active());
    ASSERT_TRUE(claimant.send(MessageType::Ping));
    EXPECT_TRUE(claimant.wait_for(MessageType::Pong));
}

TEST_F(HostGuard, TheConsentBoxKeepsTheHostAliveAndCountsAsNoWithoutAnAnswer) {
    RelayProcess relay;
    // Hosts that fall silent are forgotten after 4 s (they announce every 3 s and ping every
    // 2 s): the host must keep talking to the relay while the box is open.
    ASSERT_TRUE(relay.start(L" --host-ttl 4"));
    store_settings(
        [](config::AppConfig& c) { c.InteractiveAccess = config::AccessPolicy::AlwaysAsk; });
    RunningHost host(port_, relay.endpoint(), [](host::HostApp& app) {
        host::GuardTimings t = quick();
        t.consent_timeout = 8000ms;  // outlasts the relay's memory of a silent host
        app.set_guard_timings(t);
    });
    const net::Endpoint relay_udp{kLoopback, relay.endpoint().udp_port};
    TestPeer asker(relay_udp);
    // The relay learns the host from its first announce.
    bool asked = false;
    for (int i = 0; i < 40 && !asked; ++i) {
        ASSERT_TRUE(asker.hello());
        asked = wait_box(true, 250ms);
    }
    ASSERT_TRUE(asked);

    // Keys typed just as the box appears (it takes the foreground) do not answer it.
    for (const WORD vk : {WORD(VK_RETURN), WORD('Y'), WORD(VK_SPACE)}) test::tap_key(vk);
    Sleep(500);
    EXPECT_TRUE(consent_box() != nullptr);

    // Meanwhile the host answers others, through the relay (so it still announces): another
    // client hears it is busy, the asker's repeated Hello is not answered twice.
    Sleep(4500);
    TestPeer other(relay_udp);
    ASSERT_TRUE(other.hello(kHostId, kOtherClient));
    EXPECT_EQ(bye_reason(other), protocol::kByeBusy);
    EXPECT_EQ(asker.count(MessageType::Bye), 0u);

    // Nobody answers: the box closes and the asker is refused.
    EXPECT_EQ(bye_reason(asker, 10000ms), protocol::kByeRejected);
    EXPECT_TRUE(wait_box(false, 3000ms));
    EXPECT_FALSE(host.app().session_active());
}

TEST_F(HostGuard, AfterANoTheSameClientIsRefusedWithoutAskingForAWhile) {
    store_settings(
        [](config::AppConfig& c) { c.InteractiveAccess = config::AccessPolicy::AskWhileOpen; });
    RunningHost host(port_, {}, with_quick_timings());
    TestPeer peer(host.endpoint());
    ASSERT_TRUE(peer.hello());
    ASSERT_TRUE(answer_consent(IDNO).answered);
    EXPECT_EQ(bye_reason(peer), protocol::kByeRejected);

    // At once again: refused, no box.
    ASSERT_TRUE(peer.hello());
    EXPECT_EQ(bye_reason(peer), protocol::kByeRejected);
    EXPECT_FALSE(wait_box(true, 300ms));
    // Another client is not asked about either while the pause after a No runs: it hears the
    // host is busy. After the pause it is asked.
    TestPeer other(host.endpoint());
    ASSERT_TRUE(other.hello(kHostId, kOtherClient));
    EXPECT_EQ(bye_reason(other), protocol::kByeBusy);
    EXPECT_FALSE(wait_box(true, 300ms));
    Sleep(800);
    ASSERT_TRUE(other.hello(kHostId, kOtherClient));
    ASSERT_TRUE(answer_consent(IDNO).answered);
    EXPECT_EQ(bye_reason(other), protocol::kByeRejected);

    // Once the refusal has aged, and the doubled pause has passed, the person is asked again.
    Sleep(2700);
    ASSERT_TRUE(peer.hello());
    ASSERT_TRUE(answer_consent(IDYES).answered);
    EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
    EXPECT_TRUE(host.wait_session(true));
}

TEST_F(HostGuard, ThroughTheRelayAStrangersHelloChangesNothingForTheSession) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    store_settings([](config::AppConfig&) {});
    RunningHost host(port_, relay.endpoint(), with_quick_timings());
    const net::Endpoint relay_udp{kLoopback, relay.endpoint().udp_port};
    TestPeer peer(relay_udp);
    StreamClient stream;
    ASSERT_NO_FATAL_FAILURE(connect_through_relay(peer, stream, relay.endpoint()));
    ASSERT_TRUE(stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }, 10000ms));

    TestPeer stranger(relay_udp);
    ASSERT_TRUE(peer.send(MessageType::Ping));
    ASSERT_TRUE(stranger.hello(kHostId, kOtherClient));
    EXPECT_EQ(bye_reason(stranger), protocol::kByeBusy);
    EXPECT_EQ(stranger.count(MessageType::HelloAck), 0u);
    // The session goes on: pictures still come (new settings ask for a full one) and no Bye.
    stream.forget();
    protocol::StreamSettingsRequest settings;
    settings.quality_preset = 1;
    ASSERT_TRUE(peer.send(MessageType::StreamSettings, protocol::build_stream_settings(settings)));
    EXPECT_TRUE(stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }, 8000ms));
    ASSERT_TRUE(peer.send(MessageType::Ping));
    EXPECT_TRUE(peer.wait_for(MessageType::Pong));
    EXPECT_EQ(peer.count(MessageType::Bye), 0u);
    EXPECT_TRUE(host.app().session_active());
}
