// Test harness for kelu-relay: starts the real binary on loopback ports of its own and gives
// plain UDP and TCP endpoints to drive it. Every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/bytes.h"
#include "protocol/messages.h"

namespace kelu::relay_test {

using protocol::Bytes;
using namespace std::chrono_literals;

class RelayProcess {
public:
    RelayProcess() = default;
    ~RelayProcess();
    RelayProcess(const RelayProcess&) = delete;
    RelayProcess& operator=(const RelayProcess&) = delete;

    // Starts kelu-relay on 127.0.0.1 with a free port triple; false if it never came up.
    bool start(const std::vector<std::string>& extra_args = {});
    // SIGTERM, then waits; returns the exit status (-1 if it had to be killed).
    int stop(int signal_number = 15);

    std::uint16_t udp_port() const { return port_; }
    std::uint16_t signaling_port() const { return static_cast<std::uint16_t>(port_ - 1); }
    std::uint16_t video_port() const { return static_cast<std::uint16_t>(port_ + 1); }
    std::uint16_t file_port() const { return static_cast<std::uint16_t>(port_ + 2); }
    bool running() const { return pid_ > 0; }
    int pid() const { return pid_; }

    std::string output();
    // Stops reading the relay's output, with the pipe shrunk to one page, as a log consumer
    // that stopped reading would; resume_output() reads on.
    void pause_output();
    void resume_output();
    bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout = 3000ms);

private:
    void reader();
    int pid_ = -1;
    int out_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread reader_;
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    std::string output_;
};

class UdpPeer {
public:
    explicit UdpPeer(const char* address = "127.0.0.1");
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    bool send_to(std::uint16_t port, const Bytes& datagram, const char* address = "127.0.0.1");
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = 1000ms);
    std::uint16_t port() const { return port_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

class TcpPeer {
public:
    TcpPeer() = default;
    ~TcpPeer();
    TcpPeer(TcpPeer&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    TcpPeer& operator=(TcpPeer&& o) noexcept;

    // `receive_buffer` > 0: the socket's receive buffer, fixed before connecting (a buffer
    // shrunk later leaves the window already offered, and the sender may wait on a probe).
    bool connect(std::uint16_t port, const char* source = "127.0.0.1", int receive_buffer = 0);
    bool send_all(const void* data, std::size_t n, std::chrono::milliseconds timeout = 3000ms);
    bool send_all(const std::string& s) { return send_all(s.data(), s.size()); }
    bool send_all(const Bytes& b) { return send_all(b.data(), b.size()); }
    // Exactly n bytes, or nothing if they do not arrive in time.
    std::optional<Bytes> receive_exact(std::size_t n, std::chrono::milliseconds timeout = 3000ms);
    // What arrives until the peer closes (or the time-out).
    std::string receive_until_closed(std::chrono::milliseconds timeout = 3000ms);
    // True when the relay closed this connection within the time-out.
    bool closed_by_peer(std::chrono::milliseconds timeout = 3000ms);
    // True when nothing arrives and the connection stays open for the whole period.
    bool quiet_for(std::chrono::milliseconds period);
    std::uint16_t local_port() const;
    int fd() const { return fd_; }
    // 4 KiB: a reader that takes a trickle; larger sizes let a test read in larger steps.
    void shrink_receive_buffer(int bytes = 4096);
    void close();
    bool valid() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Datagrams of this program, built with PacketBuilder.
Bytes announce(const std::string& host_id);
// With the first bytes of a device-key fingerprint, as a host with a device key sends it.
Bytes announce(const std::string& host_id, const protocol::AnnounceKey& key);
Bytes hello(const std::string& target_id, const std::string& client_id);
Bytes hello_ack(const std::string& host_id, const std::string& client_id);
// The encrypted form's HelloAck (160 bytes, "KSE1"; the handshake bytes zero, which the relay
// does not read), with the flag that says the host accepted the client it names.
Bytes secure_hello_ack(const std::string& host_id, const std::string& client_id, bool accepted);
Bytes message(std::uint8_t type, const Bytes& payload = {}, std::uint16_t channel = 2);

// One registration on the signaling port, with the stream ticket's hex digits when `ticket` is
// not empty; returns the reply ("" when none came).
std::string register_stream(const RelayProcess& relay, const std::string& session, const char* role,
                            std::uint16_t local_port, const char* source = "127.0.0.1",
                            const std::string& ticket = "");

// A video connection (or with `file` the file connection) as a side opens it: connect,
// register, role byte. Invalid on failure.
TcpPeer open_stream(const RelayProcess& relay, const std::string& session, char role,
                    const char* source = "127.0.0.1", const std::string& ticket = "",
                    bool file = false);

// Full video frame, region frame and input frame as the sides write them.
Bytes full_frame(const Bytes& jpeg, std::uint16_t w, std::uint16_t h);
Bytes region_frame(const Bytes& jpeg, std::uint16_t fw, std::uint16_t fh, std::uint16_t x,
                   std::uint16_t y, std::uint16_t w, std::uint16_t h);
Bytes input_frame(const Bytes& record);
Bytes file_frame(const Bytes& message);
Bytes random_bytes(std::size_t n, unsigned seed);

// Raises this process's descriptor limit to its hard limit (tests that open many sockets).
void raise_descriptor_limit();
// Bytes the kernel holds unread on a loopback TCP socket with these ports, from
// /proc/net/tcp; -1 when there is no such socket.
long unread_bytes(std::uint16_t local_port, std::uint16_t remote_port);

// A host and a client with their IDs, each on its own UDP socket.
struct Peers {
    Peers(std::string h, std::string c, const char* host_address = "127.0.0.1",
          const char* client_address = "127.0.0.1")
        : host_id(std::move(h)),
          client_id(std::move(c)),
          host(host_address),
          client(client_address) {}
    std::string host_id, client_id;
    UdpPeer host, client;
};

// One datagram from `from` must reach `to` byte for byte.
::testing::AssertionResult passes(RelayProcess& relay, UdpPeer& from, UdpPeer& to,
                                  const Bytes& datagram);
// The host announces, the client's Hello reaches it and its HelloAck comes back.
::testing::AssertionResult handshake(RelayProcess& relay, Peers& p);
// Bytes written on one stream arrive unchanged on the other.
::testing::AssertionResult streams_pass(TcpPeer& from, TcpPeer& to, const Bytes& bytes);

}  // namespace kelu::relay_test
