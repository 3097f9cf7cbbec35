// HostApp's session state machine against a controller made of the program's own pieces.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <fstream>
#include <sstream>

#include "clipboard/clipboard_win.h"
#include "host/host_session_support.h"
#include "log/log.h"
#include "protocol/device_id.h"

using namespace kelu;
using namespace kelu::host_test;

namespace {

using HostSession = HostAppTest;

// Byte 0 of a Bye payload is its code, so the text starts at byte 1. strnlen stops at the end of
// the payload, so a text that fills its field without a terminating zero is still read in bounds.
// The payload must hold at least one byte, as size() - 1 is unsigned and would wrap on an empty
// one.
std::string bye_text(const Packet& p) {
    const char* text = reinterpret_cast<const char*>(p.payload.data() + 1);
    return std::string(text, strnlen(text, p.payload.size() - 1));
}

}  // namespace

TEST_F(HostSession, AutoAcceptAnswersHelloAckAndByeEndsTheSession) {
    store_settings([](config::AppConfig&) {});
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_TRUE(peer.hello());
    const auto ack = peer.wait_for(MessageType::HelloAck);
    ASSERT_TRUE(ack);
    // An ASSERT because the reads below take 12 bytes each at offsets 2 and 14, up to byte 26. The
    // host's own ID comes first, then the ID of the client it answers.
    ASSERT_EQ(ack->payload.size(), protocol::kHelloAckSize);
    EXPECT_EQ(protocol::read_id_field(ack->payload.data() + 2, 12), kHostId);
    EXPECT_EQ(protocol::read_id_field(ack->payload.data() + 14, 12), kClientId);
    EXPECT_TRUE(peer.wait_for(MessageType::HostAnnounce));
    ASSERT_TRUE(host.wait_session(true));

    // Pings are answered and the host pings on its own.
    ASSERT_TRUE(peer.send(MessageType::Ping));
    EXPECT_TRUE(peer.wait_for(MessageType::Pong));
    EXPECT_TRUE(peer.wait_for(MessageType::Ping, 3000ms));

    ASSERT_TRUE(peer.send(MessageType::Bye, protocol::build_bye(0, "")));
    EXPECT_TRUE(host.wait_session(false));
    EXPECT_EQ(host.stop(), 0);
}

TEST_F(HostSession, ConsentBoxYesAcceptsAndNoRefusesWithBye) {
    // Both policies must bring up the box here. The checks are the same in each round, so the
    // trace adds the stored policy number to a failure message.
    for (const config::AccessPolicy policy :
         {config::AccessPolicy::AlwaysAsk, config::AccessPolicy::AskWhileOpen}) {
        SCOPED_TRACE(int(config::stored(policy)));
        store_settings([&](config::AppConfig& c) { c.InteractiveAccess = policy; });
        // No memory of the refusal, so that the same client is asked again at once.
        RunningHost host(port_, {}, [](host::HostApp& app) {
            host::GuardTimings t;
            t.refusal_memory = std::chrono::milliseconds(0);
            t.consent_pause = std::chrono::milliseconds(0);
            app.set_guard_timings(t);
        });
        TestPeer peer(host.endpoint());

        // While the box is up, the asker hears that a person decides; then, on No,
        // "Connection rejected".
        ASSERT_TRUE(peer.hello());
        // One Hello draws two Byes: kByeAsking while the box is up and kByeRejected after No. The
        // first has to be taken before the box is answered, or the later wait would find it
        // instead of the refusal.
        const auto asking = peer.wait_for(MessageType::Bye);
        ASSERT_TRUE(asking);
        EXPECT_EQ(asking->payload[0], protocol::kByeAsking);
        const ConsentAnswer no = answer_consent(IDNO);
        ASSERT_TRUE(no.answered);
        EXPECT_EQ(no.text,
                  L"A remote user wants to control this device.\n\nKelu ID: 111 222 333\n\n"
                  L"Allow connection?");
        const auto bye = peer.wait_for(MessageType::Bye);
        ASSERT_TRUE(bye);
        // Checked before the payload is taken apart: besides code and text, a refusal carries the
        // ID of the client that was refused.
        ASSERT_EQ(bye->payload.size(), protocol::kRefusalSize);
        EXPECT_EQ(bye->payload[0], protocol::kByeRejected);
        EXPECT_EQ(bye_text(*bye), "Connection rejected");
        EXPECT_EQ(protocol::refused_client_id(bye->payload), kClientId);
        EXPECT_FALSE(host.app().session_active());
        EXPECT_EQ(peer.count(MessageType::HelloAck), 0u);

        // Yes: the session starts.
        ASSERT_TRUE(peer.hello());
        ASSERT_TRUE(answer_consent(IDYES).answered);
        EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
        EXPECT_TRUE(host.wait_session(true));
    }
}

TEST_F(HostSession, HelloWithoutClientIdAsksForUnknown) {
    store_settings(
        [](config::AppConfig& c) { c.InteractiveAccess = config::AccessPolicy::AlwaysAsk; });
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    // 46 bytes: version, target and the 32-byte field, no client ID.
    Bytes hello = protocol::build_hello(kHostId, "");
    // The cut falls right after the 32-byte field, so the host has to treat the client ID as
    // absent and still ask, not drop the Hello.
    hello.resize(46);
    ASSERT_TRUE(peer.send(MessageType::Hello, hello));
    const ConsentAnswer a = answer_consent(IDNO);
    ASSERT_TRUE(a.answered);
    // The newline in the searched text makes sure that nothing follows "Unknown" on that line of
    // the box.
    EXPECT_NE(a.text.find(L"Kelu ID: Unknown\n"), std::wstring::npos);
    EXPECT_TRUE(peer.wait_for(MessageType::Bye));
}

TEST_F(HostSession, WrongTargetSelfConnectionAndShortHelloGetSilence) {
    store_settings([](config::AppConfig&) {});
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    // With these settings a valid Hello is accepted without a question, so silence can only come
    // from the checks on the Hello itself. All four bad Hellos go out first and share one quiet
    // period.
    ASSERT_TRUE(peer.hello("987654321", kClientId));  // another host's ID
    ASSERT_TRUE(peer.hello(kHostId, kHostId));        // itself
    Bytes shorty = protocol::build_hello(kHostId, kClientId);
    // 13 bytes is one less than the 14 that come before the 32-byte field (46 - 32), so the cut
    // lands inside the target.
    shorty.resize(13);
    ASSERT_TRUE(peer.send(MessageType::Hello, shorty));
    Bytes bad_version = protocol::build_hello(kHostId, kClientId);
    bad_version[1] = 2;
    ASSERT_TRUE(peer.send(MessageType::Hello, bad_version));
    EXPECT_TRUE(peer.quiet(MessageType::HelloAck, 800ms));
    // Refusals count as an answer too: waiting only for a missing HelloAck would let a Bye pass
    // unnoticed.
    EXPECT_EQ(peer.count(MessageType::Bye), 0u);
    EXPECT_FALSE(host.app().session_active());

    // A target field without digits passes the target check.
    ASSERT_TRUE(peer.hello("", kClientId));
    // This answer also shows that the host was listening all along, so the silence above was not
    // that of a dead host.
    EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
}

TEST_F(HostSession, BusyWhileThisProcessControlsAnotherDevice) {
    store_settings([](config::AppConfig&) {});
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    // The flags are globals of the process, which the host under test shares, so setting one
    // stands for an outgoing session. Each is cleared before the next round, which shows that
    // either one alone makes the host busy.
    for (std::atomic<bool>* flag :
         {&session::outbound_session_active, &session::client_stop_requested}) {
        *flag = true;
        ASSERT_TRUE(peer.hello());
        const auto bye = peer.wait_for(MessageType::Bye);
        ASSERT_TRUE(bye);
        EXPECT_EQ(bye->payload[0], protocol::kByeBusy);
        // The escapes are the three UTF-8 bytes of an em dash. The space after them matters, since
        // a hex escape would swallow a following hex digit.
        EXPECT_EQ(bye_text(*bye), "Host busy \xE2\x80\x94 remote session active");
        EXPECT_FALSE(host.app().session_active());
        *flag = false;
    }
    // With both flags down the same client is accepted at once, so a busy answer does not keep it
    // out afterwards.
    ASSERT_TRUE(peer.hello());
    EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
}

TEST_F(HostSession, ReconnectKeepsTheSession) {
    store_settings([](config::AppConfig&) {});
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    connect(peer, host);

    // Same client within 5 s: answered again, the session is not ended.
    peer.forget();
    // The packets received so far were just forgotten, so the HelloAck awaited next can only
    // answer this second Hello.
    ASSERT_TRUE(peer.hello());
    EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
    EXPECT_EQ(peer.count(MessageType::Bye), 0u);
    EXPECT_TRUE(host.app().session_active());
    ASSERT_TRUE(peer.send(MessageType::Ping));
    EXPECT_TRUE(peer.wait_for(MessageType::Pong));
}

TEST_F(HostSession, HeartbeatTimeOutReleasesAndLocksWhenConfigured) {
    store_settings([](config::AppConfig& c) { c.GlobalLockRemoteOnSessionEnd = true; });
    // Logging has to be on before the host runs, because the time-out and the lock are checked
    // through the lines they leave in the log.
    log::set_log_enabled(true);
    const std::string log_path = log::log_file_path();
    RunningHost host(port_, {}, [](host::HostApp& app) {
        app.set_heartbeat_limits(std::chrono::milliseconds(600), std::chrono::milliseconds(600));
    });
    TestPeer peer(host.endpoint());
    connect(peer, host);
    // Pings keep it alive beyond the limit...
    for (int i = 0; i < 6; ++i) {
        // Six rounds of a Ping and 200 ms make about 1200 ms, twice the 600 ms limit, so the
        // session survives only if each Ping restarts the count.
        ASSERT_TRUE(peer.send(MessageType::Ping));
        peer.drain(200ms);
    }
    EXPECT_TRUE(host.app().session_active());
    EXPECT_EQ(peer.count(MessageType::Bye), 0u);
    // ...silence ends it.
    const auto bye = peer.wait_for(MessageType::Bye, 3000ms);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->payload[0], 0);
    EXPECT_FALSE(host.app().session_active());
    // The host is stopped and logging switched off before the file is read, so that the lines of
    // the session's end are already written.
    host.stop();
    log::set_log_enabled(false);
    std::ifstream file(log_path);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_NE(content.str().find("client heartbeat timed out"), std::string::npos);
    EXPECT_NE(content.str().find("locking remote workstation after session end"),
              std::string::npos);
}

TEST_F(HostSession, AStrangerCannotTakeOverARunningSession) {
    store_settings([](config::AppConfig&) {});
    ASSERT_TRUE(clipboard::write_clipboard_text("host text"));
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    connect(peer, host);
    // The host's own clipboard arrives first; wait so later checks see only new traffic.
    ASSERT_TRUE(peer.wait_for(MessageType::ClipboardText));

    TestPeer stranger(host.endpoint());
    // Each of these messages would show if it were obeyed: the Ping by a Pong, the text on the
    // host's clipboard, the Bye by the end of the session. The stranger differs from the client
    // only by the socket it sends from.
    ASSERT_TRUE(stranger.send(MessageType::Ping));
    ASSERT_TRUE(stranger.send(MessageType::ClipboardText,
                              protocol::build_clipboard_message("from stranger", false)));
    ASSERT_TRUE(stranger.send(MessageType::StreamSettings, {0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(stranger.send(MessageType::Bye, protocol::build_bye(0, "")));
    EXPECT_TRUE(stranger.quiet(MessageType::Pong, 600ms));
    EXPECT_EQ(stranger.take_all().size(), 0u);  // nothing at all goes to the stranger

    EXPECT_TRUE(host.app().session_active());
    EXPECT_EQ(clipboard::read_clipboard_text(), "host text");
    // The client still gets the host's datagrams.
    ASSERT_TRUE(peer.send(MessageType::Ping));
    EXPECT_TRUE(peer.wait_for(MessageType::Pong));
    EXPECT_TRUE(peer.wait_for(MessageType::Ping, 3000ms));
    EXPECT_EQ(peer.count(MessageType::Bye), 0u);

    // Outside a session a Ping is answered to whoever sent it.
    ASSERT_TRUE(peer.send(MessageType::Bye, protocol::build_bye(0, "")));
    // The end must be seen before the stranger pings again; during the session its Ping would be
    // met with silence, as above.
    ASSERT_TRUE(host.wait_session(false));
    ASSERT_TRUE(stranger.send(MessageType::Ping));
    EXPECT_TRUE(stranger.wait_for(MessageType::Pong));
}

TEST_F(HostSession, ThePortIsTheHostsAlone) {
    store_settings([](config::AppConfig&) {});
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    connect(peer, host);  // bound and serving

    // A socket asking to share the port is refused...
    net::UdpSocket other;
    EXPECT_FALSE(net::bind_udp(other, port_, net::PortSharing::Reusable));
    // ...and a second host on the same port fails to start.
    host::HostApp second(port_, {});
    // run() is called on the test's own thread, so it has to give up by itself and return 1.
    EXPECT_EQ(second.run(), 1);
}

TEST_F(HostSession, ASessionWhoseThreadCannotStartEndsCleanly) {
    store_settings([](config::AppConfig&) {});
    std::atomic<int> failures{1};
    RunningHost host(port_, {}, [&](host::HostApp& app) {
        app.set_thread_launcher([&](const char* which, std::function<void()> body) {
            // Only the first start of "input" throws: fetch_sub returns 1, then 0 for the next
            // session. Other threads never touch the counter, as the name is compared first. The
            // counter is declared before the host because the launcher holds a reference to it.
            if (std::string(which) == "input" && failures.fetch_sub(1) > 0)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        });
    });
    TestPeer peer(host.endpoint());
    ASSERT_TRUE(peer.hello());
    // The HelloAck comes before the failed start, so the client believes it is connected and needs
    // the Bye to learn that the session is over.
    EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
    const auto bye = peer.wait_for(MessageType::Bye);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->payload[0], 0);
    EXPECT_TRUE(host.wait_session(false));
    // Back to listening: the next Hello gets a working session.
    ASSERT_TRUE(peer.hello());
    EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
    EXPECT_TRUE(host.wait_session(true));
    ASSERT_TRUE(peer.send(MessageType::Ping));
    EXPECT_TRUE(peer.wait_for(MessageType::Pong));
}

TEST_F(HostSession, ClipboardTextCopiedOnTheHostReachesThePeerOnce) {
    store_settings([](config::AppConfig&) {});
    ASSERT_TRUE(clipboard::write_clipboard_text("before the session"));
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    connect(peer, host);
    // The text already on the clipboard is sent when the session starts. It is taken here so that
    // the next wait sees only the new copy.
    auto first = peer.wait_for(MessageType::ClipboardText, 1500ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, protocol::build_clipboard_message("before the session", false));

    const auto copied_at = Clock::now();
    ASSERT_TRUE(clipboard::write_clipboard_text("copied \xE2\x80\x94 now"));
    const auto text = peer.wait_for(MessageType::ClipboardText, 1500ms);
    ASSERT_TRUE(text);
    // Stricter than the wait, which allows 1500 ms: a copy has to arrive within one second.
    EXPECT_LT(Clock::now() - copied_at, 1000ms);
    EXPECT_EQ(text->payload, protocol::build_clipboard_message("copied \xE2\x80\x94 now", false));

    // The same text again, and a text the peer sent, are not sent (back).
    ASSERT_TRUE(clipboard::write_clipboard_text("copied \xE2\x80\x94 now"));
    ASSERT_TRUE(peer.send(MessageType::ClipboardText,
                          protocol::build_clipboard_message("from the viewer", false)));
    EXPECT_TRUE(peer.quiet(MessageType::ClipboardText, 1200ms));
    // The peer's text did reach the clipboard, so the silence above means that it was not echoed,
    // not that it was ignored.
    EXPECT_EQ(clipboard::read_clipboard_text(), "from the viewer");
}

TEST_F(HostSession, FilesOnTheHostClipboardAreNeverSent) {
    store_settings([](config::AppConfig&) {});
    ASSERT_TRUE(clipboard::write_clipboard_text(""));
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    connect(peer, host);
    // A file list that also offers text, as file managers do.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    // The written zero and the literal's own make two in a row, which is how a DROPFILES list
    // ends; a single one would end only the name.
    const wchar_t name[] = L"C:\\windows\\win.ini\0";
    // Clipboard data must be in movable memory. Zeroing it clears the DROPFILES fields that are
    // not set below.
    HGLOBAL drop = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + sizeof name);
    auto* d = static_cast<DROPFILES*>(GlobalLock(drop));
    // pFiles is the offset from the start of the structure to the names, here directly behind it,
    // and fWide marks them as UTF-16.
    d->pFiles = sizeof(DROPFILES);
    d->fWide = TRUE;
    memcpy(reinterpret_cast<char*>(d) + sizeof(DROPFILES), name, sizeof name);
    GlobalUnlock(drop);
    // Once SetClipboardData succeeds the system owns the block, so the test does not free it. The
    // same holds for the text below.
    SetClipboardData(CF_HDROP, drop);
    const wchar_t path_text[] = L"C:\\windows\\win.ini";
    HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, sizeof path_text);
    memcpy(GlobalLock(text), path_text, sizeof path_text);
    GlobalUnlock(text);
    SetClipboardData(CF_UNICODETEXT, text);
    CloseClipboard();
    // Longer than the one second within which ordinary copied text has to arrive, so a text sent
    // at the usual pace would be caught.
    EXPECT_TRUE(peer.quiet(MessageType::ClipboardText, 1500ms));
}
