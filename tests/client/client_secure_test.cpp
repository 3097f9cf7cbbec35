// The client's encrypted sessions under Wine: a real ClientApp against a host played with the
// program's own handshake and channel. The password proof, the host's pinned key, sealed traffic
// (and clear or forged traffic that must change nothing), and older hosts as the setting says.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <iostream>
#include <mutex>
#include <streambuf>

#include "client_test_support.h"
#include "client/connection_status.h"
#include "clipboard/clipboard_win.h"
#include "config/app_config.h"
#include "crypto/x25519.h"
#include "support/device_key_support.h"
#include "platform/wide_text_win.h"
#include "protocol/device_id.h"
#include "secure/handshake_text.h"
#include "secure/host_handshake.h"
#include "secure/secure_wire.h"
#include "session/connection_status_board.h"
#include "session/session_flags.h"
#include "settings/device_key_win.h"
#include "settings/known_devices_win.h"
#include "settings/registry_test_support.h"
#include "settings/unattended_password.h"
#include "settings/unattended_password_win.h"
#include "support/message_box_answer_win.h"

using namespace kelu;
using namespace kelu::client_test;

namespace {

const std::string kHostId = "123456789";
using test::kAccepted;
using test::kHelloFinish;
using test::new_key;

// The host's side of the handshake, played with the program's own HostHandshake.
class SecureHost {
public:
    explicit SecureHost(crypto::KeyPair key = new_key()) : key_(key) {}

    // Answers the client's next Hello with a HelloAck.
    bool answer_hello() {
        const auto hello = peer.next(MessageType::Hello, 20000ms);
        if (!hello) return false;
        peer.set_peer(hello->source);
        handshake_ = std::make_unique<secure::HostHandshake>(key_, kHostId);
        if (!handshake_->read_hello(hello->payload)) return false;
        const auto ack = handshake_->make_hello_ack();
        return ack && peer.send_clear(MessageType::HelloAck, *ack);
    }
    // Reads the client's HelloFinish; the session keys then seal everything.
    std::optional<secure::ClientIdentity> read_finish(std::chrono::milliseconds timeout = 5000ms) {
        const auto finish = peer.next(kHelloFinish, timeout);
        if (!finish) return std::nullopt;
        const auto client = handshake_->read_hello_finish(finish->payload);
        const auto keys = handshake_->keys();
        if (!client || !keys) return std::nullopt;
        channel_ = std::make_shared<secure::SecureChannel>(*keys, secure::Side::Host);
        return *client;
    }
    bool proof_matches(std::string_view password) const {
        const auto verifier = config::password_verifier_of_hash(
            config::hash_unattended_password(password, kHostId));
        return verifier && handshake_->proof_matches(*verifier);
    }
    bool accept() {
        peer.seal_with(channel_);
        return peer.send(kAccepted, {});
    }
    const crypto::KeyPair& key() const { return key_; }
    // Sends clear (as a stranger at the host's address would) until sealing() again.
    void clear_text() { peer.seal_with(nullptr); }
    void sealing() { peer.seal_with(channel_); }

    TestPeer peer;

private:
    crypto::KeyPair key_;
    std::unique_ptr<secure::HostHandshake> handshake_;
    std::shared_ptr<secure::SecureChannel> channel_;
};

std::wstring viewer_title(client::ClientApp& app) {
    wchar_t text[512] = {};
    HWND w = static_cast<HWND>(app.viewer().window_handle());
    if (w != nullptr) GetWindowTextW(w, text, 512);
    return text;
}

bool wait_title_has(client::ClientApp& app, const std::wstring& part,
                    std::chrono::milliseconds timeout = 5000ms) {
    const auto end = Clock::now() + timeout;
    while (viewer_title(app).find(part) == std::wstring::npos) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// What the program prints on std::cout while the object lives (the client writes from its own
// thread, the test reads from its thread). Shown when the test failed.
class CapturedCout {
public:
    CapturedCout() : saved_(std::cout.rdbuf(&buffer_)) {}
    ~CapturedCout() {
        std::cout.rdbuf(saved_);
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "--- console ---\n%s\n", text().c_str());
    }
    CapturedCout(const CapturedCout&) = delete;
    CapturedCout& operator=(const CapturedCout&) = delete;
    std::string text() { return buffer_.text(); }

private:
    class Buffer : public std::streambuf {
    public:
        std::string text() {
            std::lock_guard<std::mutex> lock(mutex_);
            return text_;
        }

    protected:
        int_type overflow(int_type c) override {
            if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
            std::lock_guard<std::mutex> lock(mutex_);
            text_ += traits_type::to_char_type(c);
            return c;
        }
        std::streamsize xsputn(const char* s, std::streamsize n) override {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
            return n;
        }

    private:
        std::mutex mutex_;
        std::string text_;
    };
    Buffer buffer_;
    std::streambuf* saved_;
};

bool wait_status_has(const std::string& part, std::chrono::milliseconds timeout = 5000ms) {
    const auto end = Clock::now() + timeout;
    while (session::connection_status().find(part) == std::string::npos) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

const std::wstring kKnownHostsKey = std::wstring(test::kCurrentKey) + L"\\KnownHosts";

class ClientSecureTest : public ::testing::Test {
protected:
    void SetUp() override {
        session::client_stop_requested.store(false);
        config::forget_pin(config::PinStore::KnownHosts, kHostId);
        config::app_config().update([](config::AppConfig& c) {
            c.KeluId = "987654321";
            c.StartFullscreen = false;
            c.KeyboardCapture = false;
            c.FastKeyRepeat = false;
            c.RemoteAccessPassword.clear();
            c.UnencryptedPeers = config::UnencryptedPeers::Ask;
        });
    }
    void TearDown() override {
        config::forget_pin(config::PinStore::KnownHosts, kHostId);
        config::app_config().update([](config::AppConfig& c) { c.RemoteAccessPassword.clear(); });
        session::client_stop_requested.store(false);
    }
};

}  // namespace

// First contact: the host's key is pinned and named in the viewer's title; the password is not
// sent to a key met for the first time (a console run asks nobody); after Accepted everything
// goes both ways sealed, and clear datagrams from the host's own address (a forged Bye, a
// picture, a clipboard text) change nothing.
TEST_F(ClientSecureTest, FirstContactPinsTheHostAndTheSessionIsSealed) {
    config::app_config().update([](config::AppConfig& c) { c.RemoteAccessPassword = "correct horse"; });
    SecureHost host;
    RunningClient client("127.0.0.1", host.peer.port(), {}, kHostId);
    ASSERT_TRUE(host.answer_hello());
    const auto identity = host.read_finish();
    ASSERT_TRUE(identity);
    EXPECT_FALSE(identity->has_proof) << "the password proof went to a key never seen before";
    // Pinned before anything went back to the host.
    const config::PinLookup pin = config::read_pin(config::PinStore::KnownHosts, kHostId);
    ASSERT_EQ(pin.state, config::PinLookup::State::Pinned);
    EXPECT_EQ(pin.key, host.key().public_key);
    EXPECT_FALSE(client.app().connected()) << "connected before the host accepted";

    ASSERT_TRUE(host.accept());
    const auto settings = host.peer.next(MessageType::StreamSettings);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->sealed);
    EXPECT_TRUE(client.app().connected());
    for (int i = 0; i < 200 && client.app().viewer().window_handle() == nullptr; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(wait_title_has(client.app(), L"encrypted"));
    EXPECT_TRUE(wait_title_has(
        client.app(), platform::to_wide(secure::fingerprint_text(host.key().public_key))));
    ASSERT_TRUE(place_viewer(client.app(), 1000, 632));

    ASSERT_TRUE(send_chunks(host.peer, quadrant_jpeg(320, 200), 320, 200, 1));
    ASSERT_TRUE(wait_shown(client.app(), 80, 50, kRed));

    // Clear messages from the host's own address are not the host's.
    ASSERT_TRUE(clipboard::write_clipboard_text("the user's own text"));
    host.clear_text();
    ASSERT_TRUE(host.peer.send(MessageType::ClipboardText,
                               protocol::build_clipboard_message("planted", false)));
    ASSERT_TRUE(send_chunks(host.peer, solid_jpeg(320, 200, kYellow), 320, 200, 2));
    ASSERT_TRUE(host.peer.send(MessageType::Bye, protocol::build_bye(0, {})));
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(client.app().connected());
    EXPECT_TRUE(wait_shown(client.app(), 80, 50, kRed, 300ms));
    EXPECT_EQ(clipboard::read_clipboard_text(), "the user's own text");

    // A sealed Ping is answered sealed; the host's sealed Bye ends the session.
    host.sealing();
    host.peer.drain(50ms);
    ASSERT_TRUE(host.peer.send(MessageType::Ping, {}));
    const auto pong = host.peer.next(MessageType::Pong, 2000ms);
    ASSERT_TRUE(pong);
    EXPECT_TRUE(pong->sealed);
    ASSERT_TRUE(host.peer.send(MessageType::Bye, protocol::build_bye(0, {})));
    for (int i = 0; i < 200 && client.app().connected(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(client.app().connected());
}

// First contact while the "KnownHosts" key refuses writing: the session still starts, sealed,
// but nothing is pinned, and the person is told on the console and in the viewer's title that
// the next connection cannot be checked against this one.
TEST_F(ClientSecureTest, AHostKeyThatCannotBePinnedIsToldAndTheSessionGoesOn) {
    CapturedCout console;
    test::ReadOnlyKey locked(kKnownHostsKey.c_str());
    ASSERT_TRUE(locked.ok());
    SecureHost host;
    RunningClient client("127.0.0.1", host.peer.port(), {}, kHostId);
    ASSERT_TRUE(host.answer_hello());
    ASSERT_TRUE(host.read_finish());
    ASSERT_TRUE(host.accept());
    const auto settings = host.peer.next(MessageType::StreamSettings);
    ASSERT_TRUE(settings) << "no session";
    EXPECT_TRUE(settings->sealed);
    EXPECT_TRUE(client.app().connected());
    EXPECT_EQ(config::read_pin(config::PinStore::KnownHosts, kHostId).state,
              config::PinLookup::State::None);
    EXPECT_NE(console.text().find(config::pin_not_saved_line(protocol::format_device_id(kHostId))),
              std::string::npos);
    for (int i = 0; i < 200 && client.app().viewer().window_handle() == nullptr; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(wait_title_has(client.app(), L" - its key could not be saved"))
        << platform::to_utf8(viewer_title(client.app()));
    EXPECT_TRUE(wait_title_has(client.app(), L" - encrypted"));
}

// No device key yet, and the settings key refuses writing, so none can be stored: no Hello goes
// out (a key that is not kept would change at every start, and every host that pinned it would
// refuse this device), and the person is told why, as the last word rather than "Connecting".
// Once the key can be stored, the next Hello goes out with it.
TEST_F(ClientSecureTest, ADeviceKeyThatCannotBeStoredIsToldAndNoHelloGoes) {
    test::delete_value(test::kCurrentKey, L"DeviceKey");
    const std::string no_key = client::no_device_key_line(
        std::string(config::device_key_error_text(config::DeviceKeyError::WriteFailed)));
    CapturedCout console;
    std::optional<test::ReadOnlyKey> locked;
    locked.emplace(test::kCurrentKey);
    ASSERT_TRUE(locked->ok());
    SecureHost host;
    RunningClient client("127.0.0.1", host.peer.port(), {}, kHostId);
    ASSERT_TRUE(wait_status_has(no_key)) << session::connection_status();
    // The first repeat is due after a second.
    EXPECT_TRUE(host.peer.collect(MessageType::Hello, 1500ms).empty()) << "a Hello went out";
    EXPECT_EQ(session::connection_status(), no_key);
    const std::string told = console.text();
    const std::size_t at = told.find(no_key);
    ASSERT_NE(at, std::string::npos) << told;
    EXPECT_EQ(told.find("Connecting to", at), std::string::npos) << "the reason was overwritten";
    EXPECT_FALSE(test::value_exists(test::kCurrentKey, L"DeviceKey"));

    locked.reset();
    ASSERT_TRUE(host.answer_hello());
    const auto identity = host.read_finish();
    ASSERT_TRUE(identity);
    const config::DeviceKeyLoad stored = config::load_or_create_device_key();
    ASSERT_TRUE(stored.key);
    EXPECT_FALSE(stored.created) << "the Hello's key was not the one stored";
    EXPECT_EQ(identity->public_key, stored.key->public_key);
    EXPECT_NE(console.text().find("Connecting to", told.size()), std::string::npos)
        << "still says there is no key";
}

// A settings key that refuses writing still gives the device key stored in it: the session
// starts with that key and nothing says there is none.
TEST_F(ClientSecureTest, AStoredDeviceKeyServesWhenTheSettingsKeyRefusesWriting) {
    const config::DeviceKeyLoad own = config::load_or_create_device_key();
    ASSERT_TRUE(own.key);
    CapturedCout console;
    test::ReadOnlyKey locked(test::kCurrentKey);
    ASSERT_TRUE(locked.ok());
    SecureHost host;
    RunningClient client("127.0.0.1", host.peer.port(), {}, kHostId);
    ASSERT_TRUE(host.answer_hello());
    const auto identity = host.read_finish();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->public_key, own.key->public_key);
    ASSERT_TRUE(host.accept());
    EXPECT_TRUE(host.peer.next(MessageType::StreamSettings));
    EXPECT_TRUE(client.app().connected());
    EXPECT_EQ(console.text().find("cannot make encrypted connections"), std::string::npos)
        << console.text();
}

// With the host's key pinned, the password is proven inside the handshake.
TEST_F(ClientSecureTest, APinnedHostGetsThePasswordProof) {
    config::app_config().update(
        [](config::AppConfig& c) { c.RemoteAccessPassword = "correct horse"; });
    SecureHost host;
    ASSERT_TRUE(config::write_pin(config::PinStore::KnownHosts, kHostId, host.key().public_key));
    RunningClient client("127.0.0.1", host.peer.port(), {}, kHostId);
    ASSERT_TRUE(host.answer_hello());
    const auto identity = host.read_finish();
    ASSERT_TRUE(identity);
    EXPECT_TRUE(identity->has_proof);
    EXPECT_TRUE(host.proof_matches("correct horse"));
    EXPECT_FALSE(host.proof_matches("wrong horse"));
    ASSERT_TRUE(host.accept());
    EXPECT_TRUE(host.peer.next(MessageType::StreamSettings));
}

// Started from the sessions screen, first contact with a stored password asks the person, with
// the device's fingerprint: Yes sends the proof; No sends nothing, forgets the new pin and stops.
TEST_F(ClientSecureTest, APersonConfirmsTheFingerprintBeforeTheProofGoes) {
    config::app_config().update(
        [](config::AppConfig& c) { c.RemoteAccessPassword = "correct horse"; });
    // The sessions screen's window, as the desktop program has it in this process: on a GUI
    // thread of its own that pumps its messages.
    std::atomic<DWORD> gui_thread{0};
    std::thread gui([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KeluReachSettings";
        RegisterClassW(&wc);
        HWND screen = CreateWindowExW(0, wc.lpszClassName, L"KeluDesk", 0, 0, 0, 10, 10, nullptr,
                                      nullptr, wc.hInstance, nullptr);
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists now
        gui_thread = screen != nullptr ? GetCurrentThreadId() : 1;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
        if (screen != nullptr) DestroyWindow(screen);
    });
    struct Quit {
        std::atomic<DWORD>& id;
        std::thread& thread;
        ~Quit() {
            while (id == 0) Sleep(10);
            PostThreadMessageW(id, WM_QUIT, 0, 0);
            thread.join();
        }
    } quit{gui_thread, gui};
    while (gui_thread == 0) Sleep(10);
    ASSERT_NE(gui_thread.load(), 1u) << "no window for the sessions screen";
    for (const int button : {IDYES, IDNO}) {
        SCOPED_TRACE(button == IDYES ? "yes" : "no");
        session::client_stop_requested.store(false);
        config::forget_pin(config::PinStore::KnownHosts, kHostId);
        SecureHost host;
        RunningClient client("127.0.0.1", host.peer.port(), {}, kHostId);
        ASSERT_TRUE(host.answer_hello());
        const test::BoxAnswer box =
            test::answer_message_box(L"KeluDesk - New device", button, 10000ms);
        ASSERT_TRUE(box.answered);
        EXPECT_NE(box.text.find(platform::to_wide(secure::fingerprint_text(host.key().public_key))),
                  std::wstring::npos)
            << box.text.c_str();
        if (button == IDYES) {
            const auto identity = host.read_finish();
            ASSERT_TRUE(identity);
            EXPECT_TRUE(identity->has_proof);
            EXPECT_TRUE(host.proof_matches("correct horse"));
        } else {
            const auto end = Clock::now() + 8000ms;
            while (session::connection_status().find("fingerprint was not confirmed") ==
                       std::string::npos &&
                   Clock::now() < end)
                std::this_thread::sleep_for(20ms);
            EXPECT_NE(session::connection_status().find("fingerprint was not confirmed"),
                      std::string::npos)
                << session::connection_status();
            EXPECT_EQ(config::read_pin(config::PinStore::KnownHosts, kHostId).state,
                      config::PinLookup::State::None);
            EXPECT_FALSE(host.read_finish(500ms));
        }
    }
}

// A known host presenting another key is refused before the handshake's last message: no
// HelloFinish, no session, no more asking, and the person is told. Forgetting the pin lets the
// next attempt through.
TEST_F(ClientSecureTest, AnotherKeyForAKnownHostIsRefused) {
    const crypto::KeyPair pinned = new_key();
    ASSERT_TRUE(config::write_pin(config::PinStore::KnownHosts, kHostId, pinned.public_key));
    {
        SecureHost impostor;
        RunningClient client("127.0.0.1", impostor.peer.port(), {}, kHostId);
        ASSERT_TRUE(impostor.answer_hello());
        EXPECT_FALSE(impostor.read_finish(1500ms));
        EXPECT_FALSE(client.app().connected());
        EXPECT_NE(session::connection_status().find("presented another key"), std::string::npos)
            << session::connection_status();
        EXPECT_TRUE(impostor.peer.collect(MessageType::Hello, 2500ms).empty())
            << "kept asking a host whose key differs";
        EXPECT_EQ(config::read_pin(config::PinStore::KnownHosts, kHostId).key, pinned.public_key);
    }
    ASSERT_TRUE(config::forget_pin(config::PinStore::KnownHosts, kHostId));
    session::client_stop_requested.store(false);
    SecureHost host;
    RunningClient client("127.0.0.1", host.peer.port(), {}, kHostId);
    ASSERT_TRUE(host.answer_hello());
    ASSERT_TRUE(host.read_finish());
    ASSERT_TRUE(host.accept());
    EXPECT_TRUE(host.peer.next(MessageType::StreamSettings));
    EXPECT_TRUE(client.app().connected());
}

// An older host answers with a clear HelloAck, which it takes as the start of a session. The
// setting decides: Refuse refuses, Ask asks the person (No refuses, Yes connects unencrypted),
// Allow connects as before; a host whose key is pinned never gets a clear session. A refused older
// host is told Bye so that its side ends too.
TEST_F(ClientSecureTest, OlderHostsAsTheSettingSays) {
    struct Case {
        const char* name;
        config::UnencryptedPeers setting;
        bool pinned;
        int button;  // the person's answer when asked, 0 when no box may appear
        bool connects;
    };
    using Setting = config::UnencryptedPeers;
    const Case cases[] = {
        {"refuse", Setting::Refuse, false, 0, false},
        {"ask, no", Setting::Ask, false, IDNO, false},
        {"ask, yes", Setting::Ask, false, IDYES, true},
        {"as before", Setting::Allow, false, 0, true},
        {"pinned host", Setting::Allow, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        session::client_stop_requested.store(false);
        config::forget_pin(config::PinStore::KnownHosts, kHostId);
        if (c.pinned) {
            ASSERT_TRUE(
                config::write_pin(config::PinStore::KnownHosts, kHostId, new_key().public_key));
        }
        config::app_config().update([&](config::AppConfig& a) { a.UnencryptedPeers = c.setting; });
        TestPeer host;
        RunningClient client("127.0.0.1", host.port(), {}, kHostId);
        const auto hello = host.next(MessageType::Hello, 20000ms);
        ASSERT_TRUE(hello);
        host.set_peer(hello->source);
        ASSERT_TRUE(host.send(MessageType::HelloAck, hello_ack(kHostId)));
        if (c.button != 0) {
            const test::BoxAnswer a =
                test::answer_message_box(L"KeluDesk - Unencrypted connection", c.button, 8000ms);
            ASSERT_TRUE(a.answered);
            EXPECT_NE(a.text.find(L"does not encrypt"), std::wstring::npos);
        }
        if (c.connects) {
            ASSERT_TRUE(host.next(MessageType::StreamSettings)) << "no session";
            EXPECT_TRUE(client.app().connected());
            for (int i = 0; i < 200 && client.app().viewer().window_handle() == nullptr; ++i)
                std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(wait_title_has(client.app(), L"NOT encrypted"));
        } else {
            EXPECT_TRUE(host.next(MessageType::Bye, 3000ms)) << "the older host was not told";
            EXPECT_FALSE(client.app().connected());
            EXPECT_NE(session::connection_status().find("older version"), std::string::npos)
                << session::connection_status();
        }
        if (c.button == 0) {
            EXPECT_EQ(FindWindowW(nullptr, L"KeluDesk - Unencrypted connection"), nullptr);
        }
    }
}
