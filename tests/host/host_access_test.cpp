// Access rights on a real HostApp: the access list, the rights of the selected permission
// profile, and the unattended-access password proven in the Hello, against a controller made
// of the program's own pieces. Settings come from the registry the way an older version wrote
// them, so what is stored is what is enforced.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "clipboard/clipboard_win.h"
#include "host/host_session_support.h"
#include "host/input_window.h"
#include "log/log.h"
#include "settings/text_codec.h"
#include "settings/unattended_password_win.h"

using namespace kelu;
using namespace kelu::host_test;

namespace {

constexpr const char* kPassword = "open s\xC3\xA9same";

class HostAccess : public HostAppTest {
protected:
    void SetUp() override {
        HostAppTest::SetUp();
        log::set_log_enabled(true);
        log_path_ = log::log_file_path();
        std::ofstream(log_path_, std::ios::trunc).close();
    }
    void TearDown() override {
        log::set_log_enabled(false);
        HostAppTest::TearDown();
    }
    std::string log_text() {
        std::ifstream file(log_path_);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }
    static bool has(const std::string& text, std::string_view what) {
        return text.find(what) != std::string::npos;
    }
    static Bytes hello_with(const std::string& client, const config::HelloProof& proof,
                            const std::string& target = kHostId) {
        return protocol::build_hello(target, client, proof);
    }
    std::string log_path_;
};

std::string bye_text(const Packet& p) {
    const char* text = reinterpret_cast<const char*>(p.payload.data() + 1);
    return std::string(text, strnlen(text, p.payload.size() - 1));
}

// Whether the consent box is up; an unexpected one is answered No so the host goes on.
bool prompt_shown() {
    if (FindWindowW(nullptr, L"KeluDesk - Connection Request") == nullptr) return false;
    answer_consent(IDNO, std::chrono::milliseconds(1000));
    return true;
}

// Values as an older version wrote them, straight into the registry.
void write_access_list(bool restrict, const wchar_t* list) {
    test::write_dword(test::kCurrentKey, L"RestrictAccessAcl", restrict ? 1 : 0);
    test::write_text(test::kCurrentKey, L"AccessAllowedClients", list);
}

}  // namespace

TEST_F(HostAccess, AccessListRefusesBeforeAnyPromptAndAdmitsItsMembers) {
    // "Always ask": a client off the list must not even bring up the consent box.
    store_settings(
        [](config::AppConfig& c) { c.InteractiveAccess = config::AccessPolicy::AlwaysAsk; });
    write_access_list(true, L"444555666, 111 222 333");
    RunningHost host(port_);
    TestPeer stranger(host.endpoint());
    ASSERT_TRUE(stranger.hello(kHostId, "999888777"));
    const auto bye = stranger.wait_for(MessageType::Bye);
    EXPECT_FALSE(prompt_shown());
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->payload[0], protocol::kByeRejected);
    EXPECT_EQ(bye_text(*bye), "Connection rejected");
    EXPECT_FALSE(host.app().session_active());
    // No client ID at all is not on the list either.
    Bytes anonymous = protocol::build_hello(kHostId, "");
    anonymous.resize(46);
    ASSERT_TRUE(stranger.send(MessageType::Hello, anonymous));
    const auto second = stranger.wait_for(MessageType::Bye);
    EXPECT_FALSE(prompt_shown());
    EXPECT_TRUE(second);

    // A member is asked as usual.
    TestPeer member(host.endpoint());
    ASSERT_TRUE(member.hello(kHostId, kClientId));
    ASSERT_TRUE(answer_consent(IDYES).answered);
    EXPECT_TRUE(member.wait_for(MessageType::HelloAck));
    EXPECT_TRUE(host.wait_session(true));
    host.stop();
    EXPECT_TRUE(has(log_text(), "not on the access list"));
}

TEST_F(HostAccess, AccessListSwitchedOffChangesNothing) {
    store_settings([](config::AppConfig&) {});  // auto-accept
    write_access_list(false, L"444555666");
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_TRUE(peer.hello(kHostId, "999888777"));
    EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
    EXPECT_TRUE(host.wait_session(true));
}

TEST_F(HostAccess, ScreenSharingProfileIsViewOnly) {
    store_settings([](config::AppConfig&) {});
    test::write_dword(test::kCurrentKey, L"SelectedPermissionProfile", 1);  // "Screen Sharing"
    ASSERT_TRUE(clipboard::write_clipboard_text("host before"));
    InputWindow window(300, 200, 400, 300);
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));
    // The screen still arrives.
    EXPECT_TRUE(peer.poll_until([&] { return peer.video_chunks() > 0; }, 5000ms));
    // The host's clipboard still reaches the client.
    const auto clip = peer.wait_for(MessageType::ClipboardText, 2000ms);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->payload, protocol::build_clipboard_message("host before", false));

    window.activate();
    window.clear();
    POINT before{};
    GetCursorPos(&before);
    ASSERT_TRUE(peer.send(MessageType::InputEvents,
                          protocol::build_mouse_move(before.x + 37, before.y + 23)));
    ASSERT_TRUE(
        peer.send(MessageType::InputEvents, protocol::build_mouse_button(420, 310, 0, true)));
    ASSERT_TRUE(
        peer.send(MessageType::InputEvents, protocol::build_mouse_button(420, 310, 0, false)));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('K', true, 0, 0)));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('K', false, 0, 0)));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_secure_attention()));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_lock()));
    // Ctrl+V in the viewer: text with the paste flag.
    ASSERT_TRUE(peer.send(MessageType::ClipboardText,
                          protocol::build_clipboard_message("from viewer", true)));
    peer.drain(800ms);
    // Keys reach the focused window and the click its position when injected; here nothing
    // (a pointer-move message may come from the window system itself and is not counted).
    EXPECT_EQ(window.count([](auto& m) { return m.message != WM_MOUSEMOVE; }), 0u)
        << "nothing is injected in a view-only session";
    POINT after{};
    GetCursorPos(&after);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(clipboard::read_clipboard_text(), "host before");
    EXPECT_TRUE(host.app().session_active());

    // Copying on the host still goes out.
    ASSERT_TRUE(clipboard::write_clipboard_text("host after"));
    const auto clip2 = peer.wait_for(MessageType::ClipboardText, 2000ms);
    ASSERT_TRUE(clip2);
    EXPECT_EQ(clip2->payload, protocol::build_clipboard_message("host after", false));
    host.stop();

    const std::string log = log_text();
    EXPECT_TRUE(has(log, "session rights (profile \"Screen Sharing\"): control=no"));
    // One line per kind of drop, however many events were dropped.
    const std::string view_only = "input dropped \xE2\x80\x94 view-only session";
    const auto first = log.find(view_only);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(view_only, first + 1), std::string::npos);
    EXPECT_TRUE(has(log, "clipboard text from client not written"));
}

TEST_F(HostAccess, CtrlAltDelAndLockEachNeedTheirOwnRight) {
    struct Case {
        const wchar_t* right_off;
        Bytes event;
        const char* dropped;
        const char* kept;
    } cases[] = {
        {L"PermProf0_SendCtrlAltDel", protocol::build_secure_attention(), "Ctrl+Alt+Del dropped",
         "lock request dropped"},
        {L"PermProf0_LockDevice", protocol::build_lock(), "lock request dropped",
         "Ctrl+Alt+Del dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dropped));
        std::ofstream(log_path_, std::ios::trunc).close();
        store_settings([](config::AppConfig&) {});
        test::write_dword(test::kCurrentKey, c.right_off, 0);
        InputWindow window(300, 200, 400, 300);
        RunningHost host(port_);
        TestPeer peer(host.endpoint());
        ASSERT_NO_FATAL_FAILURE(connect(peer, host));
        window.activate();
        ASSERT_TRUE(peer.send(MessageType::InputEvents, c.event));
        ASSERT_TRUE(peer.send(MessageType::InputEvents, c.event));
        // Ordinary keys still work with the control right.
        ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('Q', true, 0, 0)));
        ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_key('Q', false, 0, 0)));
        EXPECT_TRUE(window.wait(
            [&] {
                return window.count(
                           [](auto& m) { return m.message == WM_KEYUP && m.wparam == 'Q'; }) > 0;
            },
            3000ms));
        host.stop();
        const std::string log = log_text();
        const auto first = log.find(c.dropped);
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(log.find(c.dropped, first + 1), std::string::npos) << "logged once per session";
        EXPECT_FALSE(has(log, c.kept));
    }
}

TEST_F(HostAccess, UnattendedPasswordMustBeProvenToSkipThePrompt) {
    store_settings([](config::AppConfig&) {});  // AutoAccept
    config::app_config().update([](config::AppConfig& c) { c.KeluId = kHostId; });
    config::AppConfig screen;
    ASSERT_TRUE(config::set_unattended_password(kPassword, screen));
    const std::string stored = screen.UnattendedPasswordHash;
    const config::HelloProof right = config::make_hello_proof(kPassword, kHostId, kClientId);

    // Each case is asked about afresh, though the same client was just refused.
    RunningHost host(port_, {}, [](host::HostApp& app) {
        host::GuardTimings t;
        t.refusal_memory = std::chrono::milliseconds(0);
        t.consent_pause = std::chrono::milliseconds(0);
        app.set_guard_timings(t);
    });
    {
        // The right password: in without a prompt.
        TestPeer peer(host.endpoint());
        ASSERT_TRUE(peer.send(MessageType::Hello, hello_with(kClientId, right)));
        EXPECT_TRUE(peer.wait_for(MessageType::HelloAck));
        EXPECT_FALSE(prompt_shown());
        ASSERT_TRUE(host.wait_session(true));
        ASSERT_TRUE(peer.send(MessageType::Bye, protocol::build_bye(0, "")));
        ASSERT_TRUE(host.wait_session(false));
    }
    struct Case {
        const char* name;
        std::string client;
        config::HelloProof proof;
    } asked[] = {
        {"wrong password", kClientId, config::make_hello_proof("open sesame", kHostId, kClientId)},
        {"no proof (older client)", kClientId, {}},
        {"captured proof, another client ID", "444555666", right},
        {"proof made for another host", kClientId,
         config::make_hello_proof(kPassword, "222333444", kClientId)},
    };
    for (const Case& c : asked) {
        SCOPED_TRACE(c.name);
        TestPeer peer(host.endpoint());
        ASSERT_TRUE(peer.send(MessageType::Hello, hello_with(c.client, c.proof)));
        const ConsentAnswer no = answer_consent(IDNO);
        ASSERT_TRUE(no.answered);
        const auto asking = peer.wait_for(MessageType::Bye);
        ASSERT_TRUE(asking);
        EXPECT_EQ(asking->payload[0], protocol::kByeAsking);
        const auto bye = peer.wait_for(MessageType::Bye);
        ASSERT_TRUE(bye);
        EXPECT_EQ(bye->payload[0], protocol::kByeRejected);
        EXPECT_EQ(peer.count(MessageType::HelloAck), 0u);
        EXPECT_FALSE(host.app().session_active());
    }
    // Agreeing at the device still lets an older client in.
    TestPeer old(host.endpoint());
    ASSERT_TRUE(old.send(MessageType::Hello, hello_with(kClientId, {})));
    ASSERT_TRUE(answer_consent(IDYES).answered);
    EXPECT_TRUE(old.wait_for(MessageType::HelloAck));
    host.stop();

    // No secret in any log line.
    const std::string log = log_text();
    EXPECT_TRUE(has(log, "unattended password not proven"));
    EXPECT_FALSE(has(log, kPassword));
    EXPECT_FALSE(has(log, stored));
    EXPECT_FALSE(has(log, stored.substr(14)));
    EXPECT_FALSE(has(log, config::to_lower_hex(right)));
}
