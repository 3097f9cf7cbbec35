// Test harness for the host side under Wine: a real HostApp on its own thread, a controller
// built from the program's own UdpChannel and message builders, a real kelu-relay.exe on
// loopback, a window of the test that records the input it receives, and the consent box
// answered the way a person would. Every wait is bounded.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "settings/registry_test_support.h"
#include "support/message_box_answer_win.h"
#include "settings/settings_store_win.h"
#include "host/host_app_win.h"
#include "host/relay_process_win.h"
#include "net/relay_stream.h"
#include "net/udp_channel.h"
#include "platform/wide_text_win.h"
#include "protocol/messages.h"
#include "relay/relay_endpoint.h"
#include "secure/secure_channel.h"
#include "secure/secure_wire.h"
#include "session/session_flags.h"

namespace kelu::host_test {

using namespace std::chrono_literals;
using protocol::Bytes;
using protocol::MessageType;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kHostId = "123456789";
inline constexpr const char* kClientId = "111222333";
inline constexpr const char* kLoopback = "127.0.0.1";

inline std::uint8_t type_byte(MessageType t) { return static_cast<std::uint8_t>(t); }

// A UDP port nobody uses right now.
inline std::uint16_t free_udp_port() {
    net::UdpChannel probe(1, 0);
    if (!probe.bind_local()) return 0;
    return probe.bound_port();
}

// Settings as the runner leaves them: saved in the registry and published.
inline void store_settings(const std::function<void(config::AppConfig&)>& change) {
    test::reset_program_registry();
    config::AppConfig c;
    c.KeluId = kHostId;
    c.InteractiveAccess = config::AccessPolicy::AutoAccept;
    c.UseRelay = false;
    // The controller of these tests speaks the clear-text protocol of older versions; the
    // encrypted handshake has tests of its own.
    c.UnencryptedPeers = config::UnencryptedPeers::Allow;
    change(c);
    ASSERT_TRUE(config::save_settings(c));
    config::app_config().replace(c);
}

struct Packet {
    std::uint8_t type = 0;  // the inner type of a sealed datagram that opened
    Bytes payload;
    net::Endpoint source;
    bool sealed = false;
};

// The controller side: one UDP channel, everything it receives kept in arrival order.
class TestPeer {
public:
    explicit TestPeer(net::Endpoint to) : channel_(1, 0) {
        EXPECT_TRUE(channel_.bind_local());
        channel_.set_peer(to);
        channel_.set_handler([this](const protocol::ParsedPacket& p, const net::Endpoint& from) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (p.header.type == secure::kTypeSealed) {
                if (!sealing_) return;
                const auto opened = sealing_->open_datagram(p.datagram);
                if (!opened) return;
                if (opened->inner_type == type_byte(MessageType::VideoChunk)) ++video_chunks_;
                inbox_.push_back({opened->inner_type,
                                  Bytes(opened->payload.begin(), opened->payload.end()), from,
                                  true});
                return;
            }
            if (p.header.type == type_byte(MessageType::VideoChunk)) ++video_chunks_;
            inbox_.push_back({p.header.type, Bytes(p.payload.begin(), p.payload.end()), from});
        });
    }

    // Sealed once seal_with() gave the session's channel, else clear.
    bool send(MessageType type, const Bytes& payload = {}) {
        const std::uint16_t tc =
            type == MessageType::InputEvents ? protocol::kTrafficInput : protocol::kTrafficDefault;
        std::shared_ptr<secure::SecureChannel> sealing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sealing = sealing_;
        }
        if (!sealing) return send_clear(type, payload);
        return channel_.send_sealed(
            type_byte(type), payload, tc, protocol::kChannelSession,
            [&](const protocol::PacketBuilder& h, std::uint8_t inner, protocol::ByteView data) {
                return sealing->seal_datagram(h, inner, data);
            });
    }
    bool send_clear(MessageType type, const Bytes& payload = {}) {
        const std::uint16_t tc =
            type == MessageType::InputEvents ? protocol::kTrafficInput : protocol::kTrafficDefault;
        return channel_.send_message(type_byte(type), payload, tc, protocol::kChannelSession);
    }
    // From now on sends are sealed and Sealed datagrams opened (those that do not open are
    // dropped); nullptr goes back to clear text.
    void seal_with(std::shared_ptr<secure::SecureChannel> channel) {
        std::lock_guard<std::mutex> lock(mutex_);
        sealing_ = std::move(channel);
    }
    bool hello(const std::string& target = kHostId, const std::string& client = kClientId) {
        return send(MessageType::Hello, protocol::build_hello(target, client));
    }

    // The next packet of `type` (earlier ones of other types stay in the inbox).
    std::optional<Packet> wait_for(MessageType type, std::chrono::milliseconds timeout = 8000ms) {
        const auto end = Clock::now() + timeout;
        do {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
                    if (it->type == type_byte(type)) {
                        Packet p = std::move(*it);
                        inbox_.erase(it);
                        return p;
                    }
                }
            }
            channel_.poll_one(10);
        } while (Clock::now() < end);
        return std::nullopt;
    }
    // Receives for the whole period; true when nothing of `type` came.
    bool quiet(MessageType type, std::chrono::milliseconds period) {
        return !wait_for(type, period).has_value();
    }
    // Keeps receiving for the period (answers nothing).
    void drain(std::chrono::milliseconds period) {
        const auto end = Clock::now() + period;
        while (Clock::now() < end) channel_.poll_one(10);
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        inbox_.clear();
    }
    std::size_t count(MessageType type) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& p : inbox_) n += p.type == type_byte(type);
        return n;
    }
    std::size_t video_chunks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return video_chunks_;
    }
    // Polls the channel until `done` or the time-out.
    bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= end) return false;
            channel_.poll_one(10);
        }
        return true;
    }
    // Takes every packet received so far.
    std::deque<Packet> take_all() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<Packet> out;
        out.swap(inbox_);
        return out;
    }
    net::UdpChannel& channel() { return channel_; }

private:
    net::UdpChannel channel_;
    std::mutex mutex_;
    std::deque<Packet> inbox_;
    std::shared_ptr<secure::SecureChannel> sealing_;  // guarded by mutex_
    std::size_t video_chunks_ = 0;
};

// A HostApp running on its own thread for the life of the object.
class RunningHost {
public:
    explicit RunningHost(std::uint16_t port, const relay::RelayEndpoint& relay = {},
                         std::function<void(host::HostApp&)> prepare = {})
        : port_(port), app_(port, relay) {
        if (prepare) prepare(app_);
        const bool lan = relay.host.empty();
        thread_ = std::thread([this] { result_ = app_.run(); });
        if (lan) wait_listening();
    }
    // Outside a session the host answers a Ping to its sender: once one is answered, the
    // host is listening.
    void wait_listening() {
        TestPeer probe(endpoint());
        // Generous: a loaded machine can take many seconds to start a host under Wine.
        for (int i = 0; i < 400; ++i) {
            probe.send(MessageType::Ping);
            if (probe.wait_for(MessageType::Pong, 50ms)) return;
        }
        ADD_FAILURE() << "the host never started listening";
    }
    ~RunningHost() { stop(); }
    int stop() {
        app_.stop();
        if (thread_.joinable()) thread_.join();
        return result_;
    }
    // Waits until the session flag is `active`.
    bool wait_session(bool active, std::chrono::milliseconds timeout = 8000ms) {
        const auto end = Clock::now() + timeout;
        while (app_.session_active() != active) {
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    host::HostApp& app() { return app_; }
    net::Endpoint endpoint() const { return {kLoopback, port_}; }
    std::uint16_t port() const { return port_; }

private:
    std::uint16_t port_;
    host::HostApp app_;
    std::thread thread_;
    std::atomic<int> result_{-1};
};

// The fixture of the HostApp tests: no session flag left over from an earlier test, a free UDP
// port for the host (port_), and a clean program registry afterwards.
class HostAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        session::outbound_session_active = false;
        session::client_stop_requested = false;
        session::host_stop_requested = false;
        port_ = free_udp_port();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        session::outbound_session_active = false;
        session::client_stop_requested = false;
        test::reset_program_registry();
    }
    std::uint16_t port_ = 0;
};

// Hello, then the HelloAck naming the host; the session is up on the host (which accepts on its
// own: no consent box is answered here).
inline void connect(TestPeer& peer, RunningHost& host, const std::string& client = kClientId) {
    ASSERT_TRUE(peer.hello(kHostId, client));
    const auto ack = peer.wait_for(MessageType::HelloAck);
    ASSERT_TRUE(ack);
    const auto read = protocol::read_hello_ack(ack->payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->host_id, kHostId);
    ASSERT_TRUE(host.wait_session(true));
}

// The consent box, found by its title from another thread and answered with a button.
struct ConsentAnswer {
    std::wstring text;  // the question as shown
    bool answered = false;
};
inline ConsentAnswer answer_consent(int button, std::chrono::milliseconds timeout = 10000ms) {
    const test::BoxAnswer a =
        test::answer_message_box(L"KeluDesk - Connection Request", button, timeout);
    return {a.text, a.answered};
}

}  // namespace kelu::host_test

namespace kelu::host_test {

// The client's end of the relay stream, read continuously on a thread of its own.
class StreamClient {
public:
    ~StreamClient() { close(); }
    // An encrypted session's stream: its ticket and the channel that seals its frames.
    void secure_with(const std::optional<protocol::StreamTicket>& ticket,
                     std::shared_ptr<net::StreamCipher> cipher) {
        stream_.set_ticket(ticket);
        stream_.set_cipher(std::move(cipher));
    }
    bool open(const relay::RelayEndpoint& relay, std::chrono::milliseconds timeout = 5000ms) {
        const auto end = Clock::now() + timeout;
        while (!stream_.connect({relay.host, relay.video_port}, relay.video_port, protocol::StreamRole::Client, kHostId,
                                relay.signaling_port)) {
            if (Clock::now() >= end) return false;
            Sleep(100);
        }
        stop_ = false;
        reader_ = std::thread([this] {
            while (!stop_) {
                net::RelayFrame frame;
                if (stream_.receive_frame(frame, 50)) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    frames_.push_back(std::move(frame));
                } else if (stream_.is_broken()) {
                    Sleep(10);
                }
            }
        });
        return true;
    }
    void close() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        stream_.close();
    }
    bool send_input(const Bytes& record) { return stream_.send_input(record); }
    // The next frame received that satisfies `match` (earlier ones are dropped).
    std::optional<net::RelayFrame> wait_frame(
        const std::function<bool(const net::RelayFrame&)>& match,
        std::chrono::milliseconds timeout = 5000ms) {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                while (!frames_.empty()) {
                    net::RelayFrame f = std::move(frames_.front());
                    frames_.pop_front();
                    if (match(f)) return f;
                }
            }
            Sleep(10);
        }
        return std::nullopt;
    }
    std::size_t pending() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }
    bool broken() { return stream_.is_broken(); }

private:
    net::RelayStream stream_;
    std::atomic<bool> stop_{true};
    std::thread reader_;
    std::mutex mutex_;
    std::deque<net::RelayFrame> frames_;
};

// Hello through the relay until the host answers (the relay learns the host from its
// announces, which come every 3 s).
inline bool relay_handshake(TestPeer& peer, std::chrono::milliseconds timeout = 8000ms) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (!peer.hello()) return false;
        if (peer.wait_for(MessageType::HelloAck, 1500ms)) {
            // A repeated Hello that crossed the answer counts as a reconnect, which empties the
            // host's input queue: let it pass before the test sends input.
            peer.drain(500ms);
            return true;
        }
    }
    return false;
}

// The controller's connect through the relay: the handshake, then its end of the video stream.
inline void connect_through_relay(TestPeer& peer, StreamClient& stream,
                                  const relay::RelayEndpoint& relay) {
    ASSERT_TRUE(relay_handshake(peer));
    ASSERT_TRUE(stream.open(relay));
}

}  // namespace kelu::host_test
