// A real ClientApp under Wine against test peers built from the program's own UdpChannel and
// RelayStream, and a real kelu-relay on loopback: handshake, back-off, Bye, resync, video on
// both paths shown in the viewer window, input, clipboard, and peers that are not the session's.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include "client_test_support.h"
#include "clipboard/clipboard_win.h"
#include "config/app_config.h"
#include "secure/secure_wire.h"
#include "platform/wide_text_win.h"
#include "net/relay_stream.h"
#include "session/session_flags.h"
#include "settings/unattended_password_win.h"
#include "support/desktop_input_win.h"
#include "support/desktop_window_win.h"

using namespace kelu;
using namespace kelu::client_test;

namespace {

const std::string kHostId = "123456789";
const std::string kOtherHostId = "555666777";

class ClientAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        session::client_stop_requested.store(false);
        config::app_config().update([](config::AppConfig& c) {
            c.KeluId = "987654321";
            c.StartFullscreen = false;
            c.KeyboardCapture = false;  // the viewer's own shortcuts stay local
            c.FastKeyRepeat = false;
            // The host of these tests is played with the clear-text messages of older
            // versions; the encrypted handshake has tests of its own.
            c.UnencryptedPeers = config::UnencryptedPeers::Allow;
        });
    }
    void TearDown() override { session::client_stop_requested.store(false); }

    // Direct mode: answers the first Hello and waits for the client to settle in.
    void connect_direct(TestPeer& host, RunningClient& client, const std::string& host_id) {
        const auto hello = host.next(MessageType::Hello);
        ASSERT_TRUE(hello);
        host.set_peer(hello->source);
        ASSERT_TRUE(host.send(MessageType::HelloAck, hello_ack(host_id)));
        ASSERT_TRUE(host.next(MessageType::StreamSettings)) << "no stream settings after the ack";
        for (int i = 0; i < 200 && client.app().viewer().window_handle() == nullptr; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_NE(client.app().viewer().window_handle(), nullptr);
        ASSERT_TRUE(place_viewer(client.app(), 1000, 632));
    }

    // Sends the four-quadrant picture as chunks until the viewer shows it.
    void show_quadrants(TestPeer& host, RunningClient& client, int w, int h) {
        const Bytes jpeg = quadrant_jpeg(w, h);
        ASSERT_TRUE(send_chunks(host, jpeg, w, h, 1));
        ASSERT_TRUE(wait_shown(client.app(), w / 4, h / 4, kRed));
        EXPECT_TRUE(wait_shown(client.app(), 3 * w / 4, h / 4, kGreen));
        EXPECT_TRUE(wait_shown(client.app(), w / 4, 3 * h / 4, kBlue));
        EXPECT_TRUE(wait_shown(client.app(), 3 * w / 4, 3 * h / 4, kWhite));
    }
};

long ms_between(const Packet& a, const Packet& b) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(b.at - a.at).count());
}

// Gaps between consecutive packets, in milliseconds.
std::vector<long> gaps(const std::vector<Packet>& packets) {
    std::vector<long> out;
    for (std::size_t i = 1; i < packets.size(); ++i)
        out.push_back(ms_between(packets[i - 1], packets[i]));
    return out;
}

void expect_gaps(const std::vector<long>& got, const std::vector<long>& want) {
    ASSERT_GE(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The schedule, not speed: a shared machine may add a little lateness, never earliness.
        EXPECT_GE(got[i], want[i] - 60) << "gap " << i;
        EXPECT_LE(got[i], want[i] + 400) << "gap " << i;
    }
}

}  // namespace

TEST_F(ClientAppTest, DirectHelloGoesToTheHostAndBacksOff) {
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, "123 456 789");
    // The first Hello's moment is not a figure here, only the gaps after it; the first client in
    // a fresh Wine prefix can take seconds to start (COM, sockets).
    const auto first = host.next(MessageType::Hello, 20000ms);
    ASSERT_TRUE(first);
    auto hellos = host.collect(MessageType::Hello, 4300ms);
    hellos.insert(hellos.begin(), *first);
    ASSERT_GE(hellos.size(), 4u);
    const auto hello = protocol::read_hello(hellos[0].payload);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->target_id, kHostId);
    EXPECT_EQ(hello->client_id, "987654321");
    // The encrypted handshake's first message, after the clear IDs.
    EXPECT_EQ(hellos[0].payload.size(), secure::kSecureHelloSize);
    EXPECT_EQ(secure::hello_form(hellos[0].payload, MessageType::Hello), secure::HelloForm::Secure);
    expect_gaps(gaps(hellos), {1000, 1000, 2000});
}

TEST_F(ClientAppTest, RelayHelloGoesToTheRelayNotTheHostAndBacksOff) {
    TestPeer relay_side, host;
    relay::RelayEndpoint relay = relay::make_relay_endpoint("127.0.0.1", relay_side.port());
    RunningClient client("127.0.0.1", host.port(), relay, kHostId);
    const auto first = relay_side.next(MessageType::Hello, 20000ms);
    ASSERT_TRUE(first);
    auto hellos = relay_side.collect(MessageType::Hello, 5300ms);
    hellos.insert(hellos.begin(), *first);
    expect_gaps(gaps(hellos), {2500, 2500});
    EXPECT_TRUE(host.collect(MessageType::Hello, 10ms).empty());
}

TEST_F(ClientAppTest, RefusalBeforeConnectKeepsAskingOnSchedule) {
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    const auto first = host.next(MessageType::Hello);
    ASSERT_TRUE(first);
    host.set_peer(first->source);
    ASSERT_TRUE(host.send(MessageType::Bye,
                          protocol::build_bye(protocol::kByeRejected, protocol::kByeRejectedText)));
    ASSERT_TRUE(host.send(MessageType::Bye, {}));
    auto later = host.collect(MessageType::Hello, 2300ms);
    later.insert(later.begin(), *first);
    expect_gaps(gaps(later), {1000, 1000});
    EXPECT_FALSE(client.app().connected());
}

TEST_F(ClientAppTest, AckFromAnotherHostIsIgnored) {
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    const auto hello = host.next(MessageType::Hello);
    ASSERT_TRUE(hello);
    host.set_peer(hello->source);
    ASSERT_TRUE(host.send(MessageType::HelloAck, hello_ack(kOtherHostId)));
    EXPECT_FALSE(host.next(MessageType::StreamSettings, 600ms));
    EXPECT_FALSE(client.app().connected());
    // The right host still gets in afterwards.
    ASSERT_TRUE(host.send(MessageType::HelloAck, hello_ack(kHostId)));
    EXPECT_TRUE(host.next(MessageType::StreamSettings));
    EXPECT_TRUE(client.app().connected());
}

TEST_F(ClientAppTest, ChunkedFrameIsShownAndResyncKeepsIt) {
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    connect_direct(host, client, kHostId);
    if (HasFatalFailure()) return;
    show_quadrants(host, client, 640, 400);
    if (HasFatalFailure()) return;
    EXPECT_GE(client.app().frames_presented(), 1u);
    // Pings every 2 s while connected, and a Pong for the host's Ping.
    ASSERT_TRUE(host.send(MessageType::Ping, {}));
    EXPECT_TRUE(host.next(MessageType::Pong, 1000ms));
    EXPECT_TRUE(host.next(MessageType::Ping, 2600ms));

    // The same host acknowledges again: settings again, picture stays.
    ASSERT_TRUE(host.send(MessageType::HelloAck, hello_ack(kHostId)));
    EXPECT_TRUE(host.next(MessageType::StreamSettings));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(wait_shown(client.app(), 160, 100, kRed, 500ms));
    EXPECT_TRUE(client.app().connected());

    // Another host's ack while connected changes nothing.
    ASSERT_TRUE(host.send(MessageType::HelloAck, hello_ack(kOtherHostId)));
    EXPECT_FALSE(host.next(MessageType::StreamSettings, 500ms));
    EXPECT_TRUE(wait_shown(client.app(), 160, 100, kRed, 500ms));
}

TEST_F(ClientAppTest, ByeDuringSessionEndsItAndReconnectsOnTheShortSchedule) {
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    connect_direct(host, client, kHostId);
    if (HasFatalFailure()) return;
    show_quadrants(host, client, 320, 200);
    if (HasFatalFailure()) return;
    host.drain(50ms);
    // The relay's "not online" notice answers a Hello, not the session: the session goes on.
    ASSERT_TRUE(host.send(MessageType::Bye, protocol::build_bye(protocol::kByeNotOnline,
                                                                protocol::kByeNotOnlineText)));
    EXPECT_TRUE(host.collect(MessageType::Hello, 600ms).empty());
    EXPECT_TRUE(client.app().connected());
    ASSERT_TRUE(host.send(MessageType::Bye, protocol::build_bye(0, {})));
    const auto sent_bye_at = Clock::now();
    const auto hellos = host.collect(MessageType::Hello, 1800ms);
    ASSERT_GE(hellos.size(), 3u);
    EXPECT_LE(
        std::chrono::duration_cast<std::chrono::milliseconds>(hellos[0].at - sent_bye_at).count(),
        300);
    expect_gaps(gaps(hellos), {500, 1000});
    EXPECT_FALSE(client.app().connected());
    EXPECT_EQ(client.app().viewer().picture_size(), std::make_pair(0, 0));
    EXPECT_NE(client.app().viewer().window_handle(), nullptr);  // the window stays open
    // And the host can take it back.
    host.set_peer(hellos.back().source);
    ASSERT_TRUE(host.send(MessageType::HelloAck, hello_ack(kHostId)));
    EXPECT_TRUE(host.next(MessageType::StreamSettings));
}

TEST_F(ClientAppTest, ClosingTheViewerSendsTwoByesAndEndsTheRun) {
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    connect_direct(host, client, kHostId);
    if (HasFatalFailure()) return;
    host.drain(50ms);
    const HWND hwnd = static_cast<HWND>(client.app().viewer().window_handle());
    ASSERT_TRUE(PostMessageW(hwnd, WM_CLOSE, 0, 0));
    // Wine may take a couple of seconds to take a top-level window down.
    const auto byes = host.collect(MessageType::Bye, 3500ms);
    const auto result = client.wait_for_end(3000ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 0);
    ASSERT_EQ(byes.size(), 2u);
    // About 80 ms apart at the sender; the receiving side may see them closer together.
    EXPECT_GE(ms_between(byes[0], byes[1]), 30);
    EXPECT_LE(ms_between(byes[0], byes[1]), 400);
    EXPECT_EQ(byes[0].payload, Bytes(protocol::kByeSize, 0));
    EXPECT_TRUE(session::client_stop_requested.load());
    EXPECT_TRUE(host.collect(MessageType::Hello, 300ms).empty());
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(ClientAppTest, OnlyTheSessionPeerIsListenedTo) {
    TestPeer host, stranger;
    ASSERT_TRUE(clipboard::write_clipboard_text("the user's own text"));
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    const auto hello = host.next(MessageType::Hello);
    ASSERT_TRUE(hello);
    // A stranger answering first does not get the session.
    stranger.set_peer(hello->source);
    ASSERT_TRUE(stranger.send(MessageType::HelloAck, hello_ack(kOtherHostId)));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(client.app().connected());
    host.set_peer(hello->source);
    ASSERT_TRUE(host.send(MessageType::HelloAck, hello_ack(kHostId)));
    ASSERT_TRUE(host.next(MessageType::StreamSettings));
    for (int i = 0; i < 200 && client.app().viewer().window_handle() == nullptr; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(place_viewer(client.app(), 1000, 632));
    show_quadrants(host, client, 320, 200);
    if (HasFatalFailure()) return;

    // Nor can it end the session, replace the picture or write to the clipboard.
    ASSERT_TRUE(stranger.send(MessageType::ClipboardText,
                              protocol::build_clipboard_message("planted", false)));
    ASSERT_TRUE(send_chunks(stranger, solid_jpeg(320, 200, kYellow), 320, 200, 9));
    ASSERT_TRUE(stranger.send(MessageType::Bye, protocol::build_bye(0, {})));
    ASSERT_TRUE(stranger.send(MessageType::Ping, {}));
    EXPECT_FALSE(stranger.next(MessageType::Pong, 500ms));
    EXPECT_TRUE(client.app().connected());
    EXPECT_TRUE(wait_shown(client.app(), 80, 50, kRed, 300ms));
    EXPECT_EQ(clipboard::read_clipboard_text(), "the user's own text");
}

TEST_F(ClientAppTest, HostClipboardReachesTheClientOnce) {
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    connect_direct(host, client, kHostId);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host.send(MessageType::ClipboardText,
                          protocol::build_clipboard_message("from the host \xC3\xA9", false)));
    const auto deadline = Clock::now() + 2s;
    while (clipboard::read_clipboard_text() != "from the host \xC3\xA9" &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(clipboard::read_clipboard_text(), "from the host \xC3\xA9");
    // The same text again is not written a second time over the user's newer copy.
    ASSERT_TRUE(clipboard::write_clipboard_text("local"));
    ASSERT_TRUE(host.send(MessageType::ClipboardText,
                          protocol::build_clipboard_message("from the host \xC3\xA9", false)));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(clipboard::read_clipboard_text(), "local");
}

namespace {

// The far side of a relay session as the host plays it: announces itself, answers the
// client's Hello through the relay, and streams frames on its own video connection.
struct RelayHost {
    explicit RelayHost(const RelayProcess& relay) : endpoint(relay.endpoint()) {
        peer.set_peer({"127.0.0.1", relay.udp_port()});
    }
    bool announce() {
        return peer.send(MessageType::HostAnnounce, protocol::build_host_announce(kHostId));
    }
    bool accept() {
        for (int i = 0; i < 4; ++i) {  // the relay learns the host from its announce
            announce();
            if (peer.next(MessageType::Hello, 1500ms)) {
                return peer.send(MessageType::HelloAck, hello_ack(kHostId));
            }
        }
        return false;
    }
    bool open_stream() {
        return static_cast<bool>(stream.connect({"127.0.0.1", endpoint.udp_port},
                                                endpoint.video_port, protocol::StreamRole::Host,
                                                kHostId, endpoint.signaling_port));
    }
    relay::RelayEndpoint endpoint;
    TestPeer peer;
    net::RelayStream stream;
};

}  // namespace

TEST_F(ClientAppTest, RelayStreamFullAndRegionFramesAreShown) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    RelayHost host(relay);
    RunningClient client("", 0, relay.endpoint(), kHostId);
    ASSERT_TRUE(host.accept());
    ASSERT_TRUE(host.open_stream());
    ASSERT_TRUE(host.peer.next(MessageType::StreamSettings, 3000ms));
    for (int i = 0; i < 200 && client.app().viewer().window_handle() == nullptr; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(place_viewer(client.app(), 1000, 632));

    const int w = 640, h = 400;
    const Bytes full = quadrant_jpeg(w, h);
    // The client's stream pairs with ours shortly after the ack; resend until one arrives.
    for (int i = 0; i < 40 && client.app().frames_presented() == 0; ++i) {
        ASSERT_TRUE(host.stream.send_full_frame(full, w, h));
        std::this_thread::sleep_for(150ms);
    }
    ASSERT_GE(client.app().frames_presented(), 1u);
    ASSERT_TRUE(wait_shown(client.app(), w / 4, h / 4, kRed));
    EXPECT_TRUE(wait_shown(client.app(), 3 * w / 4, 3 * h / 4, kWhite));

    // A yellow region pasted at the bottom right corner; the rest is kept.
    const Bytes patch = solid_jpeg(96, 96, kYellow);
    ASSERT_TRUE(host.stream.send_region_frame(patch, w, h, w - 96, h - 96, 96, 96));
    EXPECT_TRUE(wait_shown(client.app(), w - 10, h - 10, kYellow));
    EXPECT_TRUE(wait_shown(client.app(), w / 4, h / 4, kRed));
    EXPECT_EQ(client.app().viewer().picture_size(), std::make_pair(w, h));

    // Sizes the peer makes up are refused before anything is allocated: a full size no screen
    // has, a full size other than the picture's, a region hanging over the edge, a region or a
    // full frame whose JPEG is of another size than announced. The session carries on and
    // later frames still show.
    ASSERT_TRUE(host.stream.send_region_frame(patch, 65535, 65535, 0, 0, 96, 96));
    ASSERT_TRUE(host.stream.send_region_frame(patch, 20000, 400, 0, 0, 96, 96));
    ASSERT_TRUE(host.stream.send_region_frame(patch, 800, 500, 0, 0, 96, 96));
    ASSERT_TRUE(host.stream.send_region_frame(patch, w, h, 0, h - 48, 96, 96));
    ASSERT_TRUE(host.stream.send_region_frame(patch, w, h, 0, 0, 16, 16));
    ASSERT_TRUE(host.stream.send_full_frame(patch, 16384, 16384));
    ASSERT_TRUE(host.stream.send_region_frame(solid_jpeg(64, 64, kBlue), w, h, 0, 0, 64, 64));
    EXPECT_TRUE(wait_shown(client.app(), 10, 10, kBlue));
    EXPECT_TRUE(wait_shown(client.app(), 40, h - 10, kBlue));  // no yellow from the hanging one
    EXPECT_EQ(client.app().viewer().picture_size(), std::make_pair(w, h));
    EXPECT_TRUE(client.app().connected());

    // A new full size comes with a full frame.
    ASSERT_TRUE(host.stream.send_full_frame(solid_jpeg(800, 500, kYellow), 800, 500));
    EXPECT_TRUE(wait_shown(client.app(), 700, 400, kYellow));
    EXPECT_EQ(client.app().viewer().picture_size(), std::make_pair(800, 500));
}

namespace {

using test::chord;
using test::move_pointer_to_client;
using test::send_key;
using test::send_mouse_button;
using test::send_wheel;

// Input records that reached the host, in order.
std::vector<protocol::InputEvent> events(TestPeer& host, std::chrono::milliseconds period) {
    std::vector<protocol::InputEvent> out;
    for (const Packet& p : host.collect(MessageType::InputEvents, period)) {
        if (const auto e = protocol::read_input_event(p.payload)) out.push_back(*e);
    }
    return out;
}

std::vector<protocol::InputEvent> of_kind(const std::vector<protocol::InputEvent>& all,
                                          protocol::InputKind kind) {
    std::vector<protocol::InputEvent> out;
    for (const auto& e : all) {
        if (e.kind == kind) out.push_back(e);
    }
    return out;
}

}  // namespace

TEST_F(ClientAppTest, ViewerInputReachesTheHost) {
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    connect_direct(host, client, kHostId);
    if (HasFatalFailure()) return;
    const int w = 640, h = 400;
    show_quadrants(host, client, w, h);
    if (HasFatalFailure()) return;
    const HWND hwnd = static_cast<HWND>(client.app().viewer().window_handle());
    // The first frame sized the window to the remote screen; make it larger again so that
    // neighbouring client pixels share a remote pixel.
    ASSERT_TRUE(place_viewer(client.app(), 1000, 632));
    SetForegroundWindow(hwnd);
    const render::ViewRect dest = client.app().viewer().dest_rect();
    ASSERT_GT(dest.width, w);
    // Two client points one pixel apart over the same remote pixel: one move is sent.
    int cx = dest.x + dest.width / 3;
    while (cx < dest.x + dest.width - 2 && std::int64_t{w} * (cx + 1 - dest.x) / dest.width !=
                                               std::int64_t{w} * (cx - dest.x) / dest.width) {
        ++cx;
    }
    const int cy = dest.y + dest.height / 3;
    const int rx = static_cast<int>(std::int64_t{w} * (cx - dest.x) / dest.width);
    const int ry = static_cast<int>(std::int64_t{h} * (cy - dest.y) / dest.height);
    host.drain(100ms);
    move_pointer_to_client(hwnd, cx, cy);
    std::this_thread::sleep_for(150ms);
    move_pointer_to_client(hwnd, cx + 1, cy);
    std::this_thread::sleep_for(150ms);
    send_mouse_button(MOUSEEVENTF_LEFTDOWN);
    send_mouse_button(MOUSEEVENTF_LEFTUP);
    send_wheel(120);
    send_wheel(120);
    const auto got = events(host, 800ms);
    const auto moves = of_kind(got, protocol::InputKind::MouseMove);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].x, rx);
    EXPECT_EQ(moves[0].y, ry);
    const auto buttons = of_kind(got, protocol::InputKind::MouseButton);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(buttons[0].down);
    EXPECT_FALSE(buttons[1].down);
    EXPECT_EQ(buttons[0].button, 0);
    EXPECT_EQ(buttons[0].x, rx);
    EXPECT_EQ(buttons[0].y, ry);
    const auto wheels = of_kind(got, protocol::InputKind::Wheel);
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(wheels[0].wheel_delta, 120);

    // A key held when the viewer loses the focus is released on the host in its pressed form.
    // F5 is a key, not text: the viewer sends it by its code and scan code.
    const WORD scan_f5 = test::scan_of(VK_F5);
    send_key(VK_F5, true);
    const auto pressed = of_kind(events(host, 400ms), protocol::InputKind::Key);
    ASSERT_FALSE(pressed.empty());
    EXPECT_EQ(pressed[0].key, VK_F5);
    EXPECT_TRUE(pressed[0].down);
    EXPECT_EQ(pressed[0].scan, scan_f5);
    EXPECT_EQ(pressed[0].key_flags, protocol::kKeyFlagScanCode);
    const HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                       1200, 100, 200, 100, nullptr, nullptr, nullptr, nullptr);
    SetForegroundWindow(other);
    test::pump_own_messages(400ms);
    const auto released = of_kind(events(host, 400ms), protocol::InputKind::Key);
    send_key(VK_F5, false);
    DestroyWindow(other);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].key, VK_F5);
    EXPECT_FALSE(released[0].down);
    EXPECT_EQ(released[0].scan, scan_f5);
    EXPECT_EQ(released[0].key_flags, protocol::kKeyFlagScanCode);
}

TEST_F(ClientAppTest, ViewerActionsAndPasteReachTheHost) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder =
        std::string(temp) + "kelu_client_shots_" + std::to_string(GetCurrentProcessId());
    config::app_config().update([&](config::AppConfig& c) { c.ScreenshotPath = folder; });
    TestPeer host;
    RunningClient client("127.0.0.1", host.port(), {}, kHostId);
    connect_direct(host, client, kHostId);
    if (HasFatalFailure()) return;
    show_quadrants(host, client, 320, 200);
    if (HasFatalFailure()) return;
    const HWND hwnd = static_cast<HWND>(client.app().viewer().window_handle());
    SetForegroundWindow(hwnd);
    const render::ViewRect dest = client.app().viewer().dest_rect();
    move_pointer_to_client(hwnd, dest.x + 5, dest.y + 5);
    std::this_thread::sleep_for(200ms);
    host.drain(100ms);

    chord({VK_CONTROL, VK_MENU, VK_END});
    chord({VK_CONTROL, VK_SHIFT, 'L'});
    const auto got = events(host, 800ms);
    EXPECT_EQ(of_kind(got, protocol::InputKind::SecureAttention).size(), 1u);
    EXPECT_EQ(of_kind(got, protocol::InputKind::Lock).size(), 1u);

    // Ctrl+V sends the client's clipboard for the host to paste.
    ASSERT_TRUE(clipboard::write_clipboard_text("pasted from the client"));
    chord({VK_CONTROL, 'V'});
    const auto paste = host.next(MessageType::ClipboardText, 1500ms);
    ASSERT_TRUE(paste);
    const auto text = protocol::read_clipboard_message(paste->payload);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->paste);
    EXPECT_EQ(text->text, "pasted from the client");

    // A screenshot lands in the folder and the note about it is answered like a person would.
    chord({VK_CONTROL, VK_SHIFT, 'P'});
    HWND box = nullptr;
    for (int i = 0; i < 200 && box == nullptr; ++i) {
        box = FindWindowW(nullptr, L"KeluDesk - Screenshot saved");
        if (box == nullptr) std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(box, nullptr);
    wchar_t shown[MAX_PATH * 2] = {};
    EnumChildWindows(
        box,
        [](HWND child, LPARAM out) -> BOOL {
            wchar_t cls[32];
            GetClassNameW(child, cls, 32);
            if (lstrcmpiW(cls, L"Static") == 0 && GetWindowTextLengthW(child) > 0) {
                GetWindowTextW(child, reinterpret_cast<wchar_t*>(out), MAX_PATH * 2);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(shown));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    const std::string path = platform::to_utf8(shown);
    EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
    EXPECT_NE(GetFileAttributesW(shown), INVALID_FILE_ATTRIBUTES) << path;
    for (int i = 0; i < 500 && IsWindow(box); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(IsWindow(box));
    DeleteFileW(shown);
    RemoveDirectoryA(folder.c_str());
}
