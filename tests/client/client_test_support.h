// Helpers for driving a real ClientApp under Wine: a datagram peer that plays the host (or the
// relay's far side), a ClientApp running on its own thread, a real kelu-relay process on
// loopback, test pictures and a check of what the viewer window shows. Every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>
#include <windows.h>

#include "client/client_app_win.h"
#include "net/udp_channel.h"
#include "relay/relay_endpoint.h"
#include "protocol/messages.h"
#include "secure/secure_channel.h"

namespace kelu::client_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::Bytes;
using protocol::MessageType;

struct Packet {
    std::uint8_t type = 0;  // the inner type of a sealed datagram that opened
    Bytes payload;
    net::Endpoint source;
    Clock::time_point at;
    bool sealed = false;
};

// A UDP endpoint on loopback built from the program's own channel; records every datagram.
class TestPeer {
public:
    TestPeer();
    std::uint16_t port() const { return port_; }
    net::Endpoint endpoint() const { return {"127.0.0.1", port_}; }
    void set_peer(const net::Endpoint& to) { channel_.set_peer(to); }
    // Sealed once seal_with() gave the session's channel, else clear.
    bool send(MessageType type, const Bytes& payload, std::uint16_t channel = 2);
    bool send_clear(MessageType type, const Bytes& payload, std::uint16_t channel = 2);
    // From now on sends are sealed and Sealed datagrams are opened (those that do not open are
    // dropped); nullptr goes back to clear text.
    void seal_with(std::shared_ptr<secure::SecureChannel> channel) { sealing_ = std::move(channel); }
    net::UdpChannel& channel() { return channel_; }
    // Polls until a not yet taken packet of `type` is there (or the time-out); takes it.
    std::optional<Packet> next(MessageType type, std::chrono::milliseconds timeout = 8000ms);
    // Polls for `period` and takes every packet of `type` that arrived.
    std::vector<Packet> collect(MessageType type, std::chrono::milliseconds period);
    // Polls for `period`, then forgets everything received.
    void drain(std::chrono::milliseconds period);

private:
    net::UdpChannel channel_;
    std::uint16_t port_ = 0;
    std::vector<Packet> packets_;
    std::shared_ptr<secure::SecureChannel> sealing_;
};

// A ClientApp on a thread of its own; stopped and joined on destruction.
class RunningClient {
public:
    RunningClient(std::string host_address, std::uint16_t host_port, relay::RelayEndpoint relay,
                  std::string target_id);
    ~RunningClient();
    client::ClientApp& app() { return app_; }
    // Waits for run() to return; its result, or nothing on time-out.
    std::optional<int> wait_for_end(std::chrono::milliseconds timeout);

private:
    client::ClientApp app_;
    std::atomic<int> result_{-1};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// kelu-relay.exe on 127.0.0.1 with a port triple of its own; terminated on destruction.
class RelayProcess {
public:
    ~RelayProcess();
    bool start();
    std::uint16_t udp_port() const { return port_; }
    relay::RelayEndpoint endpoint() const;

private:
    PROCESS_INFORMATION process_{};
    std::uint16_t port_ = 0;
};

// A picture of four solid quadrants (red, green, blue, white) as JPEG.
struct Rgb {
    int r = 0, g = 0, b = 0;
};
inline constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255},
    kBlack{0, 0, 0}, kYellow{255, 255, 0};
Bytes quadrant_jpeg(int width, int height);
Bytes solid_jpeg(int width, int height, Rgb colour);

// The colour the viewer window shows at the remote pixel (rx, ry), read back from the screen.
std::optional<Rgb> shown_at(client::ClientApp& app, int rx, int ry);
// Gives the viewer a plain (not maximised) client area of width x height on screen.
bool place_viewer(client::ClientApp& app, int width, int height);
bool similar(const Rgb& a, const Rgb& b, int tolerance = 40);
// Polls the screen until the viewer shows `want` at the remote pixel.
bool wait_shown(client::ClientApp& app, int rx, int ry, Rgb want,
                std::chrono::milliseconds timeout = 10000ms);

// The ack, chunks and key events as a host sends or reads them.
Bytes hello_ack(const std::string& host_id);
bool send_chunks(TestPeer& host, const Bytes& jpeg, int width, int height, std::uint8_t frame);
std::string own_id();

}  // namespace kelu::client_test
