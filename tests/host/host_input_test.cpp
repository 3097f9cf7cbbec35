// Input from a controller reaching a real window of the test through the host's injection,
// on the LAN and through a real kelu-relay with every event sent on both paths.
#include <gtest/gtest.h>

#include "clipboard/clipboard_win.h"
#include "host/frame_sizes.h"
#include "host/host_session_support.h"
#include "host/input_window.h"
#include "host/pointer_mapping.h"

using namespace kelu;
using namespace kelu::host_test;

namespace {

class HostInput : public HostAppTest {
protected:
    void SetUp() override {
        HostAppTest::SetUp();
        store_settings([](config::AppConfig&) {});
    }

    // Frame coordinates that the host maps onto screen point (sx, sy), and that point as the
    // host will compute it.
    static std::pair<POINT, POINT> frame_point(int sx, int sy) {
        const host::FrameSizes s = host::published_frame_sizes();
        POINT f{sx, sy};
        if (s.frame_width > 0 && s.capture_width > 0) {
            f.x = sx * s.frame_width / s.capture_width;
            f.y = sy * s.frame_height / s.capture_height;
        }
        const int cw = s.capture_width > 0 ? s.capture_width : GetSystemMetrics(SM_CXVIRTUALSCREEN);
        const int ch =
            s.capture_height > 0 ? s.capture_height : GetSystemMetrics(SM_CYVIRTUALSCREEN);
        const host::ScreenPoint p =
            host::frame_to_screen(f.x, f.y, cw, ch, s.frame_width, s.frame_height, 0, 0);
        return {f, POINT{p.x, p.y}};
    }
    static bool cursor_at(POINT p) {
        POINT c{};
        return GetCursorPos(&c) && c.x == p.x && c.y == p.y;
    }
};

bool is_key(const InputMessage& m, UINT message, WPARAM vk) {
    return m.message == message && m.wparam == vk;
}

}  // namespace

TEST_F(HostInput, PointerClicksAndKeysReachARealWindow) {
    InputWindow window(300, 200, 400, 300);
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));
    // The LAN video publishes the frame size the pointer positions refer to.
    ASSERT_TRUE(window.wait([] { return host::published_frame_sizes().frame_width > 0; }, 5000ms));
    window.activate();

    // A move lands on the mapped pixel.
    const auto [f1, s1] = frame_point(520, 330);
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_mouse_move(f1.x, f1.y)));
    EXPECT_TRUE(window.wait([&] { return cursor_at(s1); }, 2000ms));

    // A click there arrives in the window at the same place. The pointer is brought there
    // first: under Wine a pointer warp still on its way from the X server can put the cursor
    // back to the previous point between the click's move and its button.
    const auto [f2, s2] = frame_point(560, 360);
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_mouse_move(f2.x, f2.y)));
    EXPECT_TRUE(window.wait([&] { return cursor_at(s2); }, 5000ms));
    ASSERT_TRUE(
        peer.send(MessageType::InputEvents, protocol::build_mouse_button(f2.x, f2.y, 0, true)));
    ASSERT_TRUE(
        peer.send(MessageType::InputEvents, protocol::build_mouse_button(f2.x, f2.y, 0, false)));
    ASSERT_TRUE(window.wait(
        [&] { return window.count([](auto& m) { return m.message == WM_LBUTTONUP; }) > 0; },
        2000ms));
    for (const auto& m : window.messages()) {
        if (m.message == WM_LBUTTONDOWN) {
            EXPECT_EQ(m.point.x, s2.x - 300);
            EXPECT_EQ(m.point.y, s2.y - 200);
        }
    }
    EXPECT_EQ(window.count([](auto& m) { return m.message == WM_LBUTTONDOWN; }), 1u);

    // Keys type into the focused window.
    for (const char c : {'K', 'E', 'L', 'U'}) {
        ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key(c, true, 0, 0)));
        ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key(c, false, 0, 0)));
    }
    EXPECT_TRUE(window.wait([&] { return window.typed() == L"kelu"; }, 2000ms))
        << "typed: " << platform::to_utf8(window.typed());
}

TEST_F(HostInput, SecureAttentionDuplicatesAndStrangers) {
    InputWindow window(320, 220, 300, 200);
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));
    window.activate();

    // Ctrl+Alt+Del: six key transitions in order.
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_secure_attention()));
    auto keys = [&] {
        std::vector<std::pair<bool, WPARAM>> out;  // (down, vk)
        for (const auto& m : window.messages()) {
            if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN)
                out.push_back({true, m.wparam});
            if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) out.push_back({false, m.wparam});
        }
        return out;
    };
    ASSERT_TRUE(window.wait([&] { return keys().size() >= 6; }, 2000ms));
    const std::vector<std::pair<bool, WPARAM>> expected = {{true, VK_CONTROL}, {true, VK_MENU},
                                                           {true, VK_DELETE},  {false, VK_DELETE},
                                                           {false, VK_MENU},   {false, VK_CONTROL}};
    EXPECT_EQ(keys(), expected);

    // The same key event twice within 15 ms is injected once; 40 ms later it counts again.
    window.clear();
    const Bytes q = protocol::build_key('Q', true, 0, 0);
    const auto first_sent = Clock::now();
    ASSERT_TRUE(peer.send(MessageType::InputEvents, q));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, q));
    // The rule goes by the sender's timestamps; a test thread descheduled between the two
    // sends really did send them further apart.
    const bool close_together = Clock::now() - first_sent < 12ms;
    Sleep(40);
    ASSERT_TRUE(peer.send(MessageType::InputEvents, q));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('Q', false, 0, 0)));
    ASSERT_TRUE(window.wait(
        [&] { return window.count([](auto& m) { return is_key(m, WM_KEYUP, 'Q'); }) == 1; },
        2000ms));
    EXPECT_EQ(window.count([](auto& m) { return is_key(m, WM_KEYDOWN, 'Q'); }),
              close_together ? 2u : 3u);

    // A record longer than any input record is no input: not injected.
    window.clear();
    Bytes padded = protocol::build_key('X', true, 0, 0);
    padded.resize(protocol::kMaxInputRecord + 1, 0);
    ASSERT_TRUE(peer.send(MessageType::InputEvents, padded));

    // A stranger's input is not injected.
    TestPeer stranger(host.endpoint());
    ASSERT_TRUE(stranger.send(MessageType::InputEvents, protocol::build_key('Z', true, 0, 0)));
    ASSERT_TRUE(stranger.send(MessageType::InputEvents, protocol::build_key('Z', false, 0, 0)));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('Y', true, 0, 0)));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('Y', false, 0, 0)));
    ASSERT_TRUE(window.wait(
        [&] { return window.count([](auto& m) { return is_key(m, WM_KEYUP, 'Y'); }) == 1; },
        2000ms));
    Sleep(200);
    EXPECT_EQ(window.count([](auto& m) { return m.wparam == 'Z'; }), 0u);
    EXPECT_EQ(window.count([](auto& m) { return m.wparam == 'X'; }), 0u);
}

TEST_F(HostInput, AStrangerBoundThroughTheRelayBeforehandInjectsAndPastesNothing) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    InputWindow window(380, 280, 300, 200);
    ASSERT_TRUE(clipboard::write_clipboard_text("host text"));
    RunningHost host(port_, relay.endpoint());
    const net::Endpoint relay_udp{kLoopback, relay.endpoint().udp_port};
    // While the host is idle, the stranger says Hello under the host's own ID and with none.
    TestPeer stranger(relay_udp);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(stranger.hello(kHostId, kHostId));
        ASSERT_TRUE(stranger.hello(kHostId, ""));
        stranger.drain(300ms);
    }
    TestPeer peer(relay_udp);
    ASSERT_TRUE(relay_handshake(peer));
    window.activate();

    ASSERT_TRUE(stranger.send(MessageType::InputEvents, protocol::build_key('Z', true, 0, 0)));
    ASSERT_TRUE(stranger.send(MessageType::InputEvents, protocol::build_key('Z', false, 0, 0)));
    ASSERT_TRUE(stranger.send(MessageType::ClipboardText,
                              protocol::build_clipboard_message("rm -rf", true)));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('Y', true, 0, 0)));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('Y', false, 0, 0)));
    ASSERT_TRUE(window.wait(
        [&] { return window.count([](auto& m) { return is_key(m, WM_KEYUP, 'Y'); }) == 1; },
        3000ms));
    Sleep(300);
    EXPECT_EQ(window.count([](auto& m) { return m.wparam == 'Z' || m.wparam == 'V'; }), 0u);
    EXPECT_EQ(clipboard::read_clipboard_text(), "host text");
}

TEST_F(HostInput, EveryPasteRequestPastes) {
    InputWindow window(340, 240, 300, 200);
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));
    window.activate();

    const Bytes paste =
        protocol::build_clipboard_message("pasted \xE2\x9C\x93", true);
    auto ctrl_v = [&] {
        return window.count([](auto& m) { return is_key(m, WM_KEYDOWN, 'V') && m.ctrl_down; });
    };
    ASSERT_TRUE(peer.send(MessageType::ClipboardText, paste));
    ASSERT_TRUE(window.wait([&] { return ctrl_v() == 1; }, 2000ms));
    EXPECT_EQ(clipboard::read_clipboard_text(), "pasted \xE2\x9C\x93");
    // The same text again: the viewer's second Ctrl+V pastes again.
    ASSERT_TRUE(peer.send(MessageType::ClipboardText, paste));
    EXPECT_TRUE(window.wait([&] { return ctrl_v() == 2; }, 2000ms));
    // A text without the paste flag only sets the clipboard.
    ASSERT_TRUE(
        peer.send(MessageType::ClipboardText, protocol::build_clipboard_message("quiet", false)));
    // Polled gently: every read opens the clipboard, and a host write that meets it open fails.
    ASSERT_TRUE(window.wait(
        [] {
            Sleep(100);
            return clipboard::read_clipboard_text() == "quiet";
        },
        3000ms));
    Sleep(200);
    EXPECT_EQ(ctrl_v(), 2u);
}

TEST_F(HostInput, EventsSentOnBothRelayPathsCountOnce) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    InputWindow window(360, 260, 300, 200);
    RunningHost host(port_, relay.endpoint());
    TestPeer peer({kLoopback, relay.endpoint().udp_port});
    StreamClient stream;
    ASSERT_NO_FATAL_FAILURE(connect_through_relay(peer, stream, relay.endpoint()));
    // The first keyframe: the host has finished the handshake and its stream is paired.
    ASSERT_TRUE(stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }, 10000ms));
    peer.drain(300ms);
    window.activate();

    // Both copies of every event, the datagrams first as the input thread sees them.
    auto both = [&](const std::vector<Bytes>& events) {
        for (const auto& e : events) ASSERT_TRUE(peer.send(MessageType::InputEvents, e));
        for (const auto& e : events) ASSERT_TRUE(stream.send_input(e));
    };
    std::vector<Bytes> word;
    for (const char c : {'T', 'W', 'I', 'C', 'E'}) {
        word.push_back(protocol::build_key(c, true, 0, 0));
        word.push_back(protocol::build_key(c, false, 0, 0));
    }
    both(word);
    ASSERT_TRUE(window.wait([&] { return window.typed().size() >= 5; }, 3000ms))
        << "typed: " << platform::to_utf8(window.typed()) << ", messages "
        << window.messages().size();
    Sleep(300);
    EXPECT_EQ(window.typed(), L"twice");

    // A held key with fast repeat (every 28 ms) repeats as often as sent.
    window.clear();
    const Bytes r = protocol::build_key('R', true, 0, 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(peer.send(MessageType::InputEvents, r));
        ASSERT_TRUE(stream.send_input(r));
        Sleep(28);
    }
    both({protocol::build_key('R', false, 0, 0)});
    ASSERT_TRUE(window.wait(
        [&] { return window.count([](auto& m) { return is_key(m, WM_KEYUP, 'R'); }) == 1; },
        3000ms));
    Sleep(200);
    EXPECT_EQ(window.count([](auto& m) { return is_key(m, WM_KEYDOWN, 'R'); }), 5u);

    // An event whose datagram was lost still arrives by the stream.
    window.clear();
    ASSERT_TRUE(stream.send_input(protocol::build_key('S', true, 0, 0)));
    ASSERT_TRUE(stream.send_input(protocol::build_key('S', false, 0, 0)));
    EXPECT_TRUE(window.wait([&] { return window.typed() == L"s"; }, 3000ms));
}
