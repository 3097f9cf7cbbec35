// A stand-in relay for tests of the relay stream's users: raw loopback TCP sockets that accept
// the stream's connection and read and write its bytes as the test says.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "net/socket_api.h"
#include "protocol/bytes.h"

namespace kelu::test {

using net::kInvalidSocket;
using net::SocketHandle;
namespace sys = net::sys;

// Starts the socket library for the raw sockets of the stand-in relay (needed on Windows).
struct SocketLibrary {
    SocketLibrary() { sys::startup(); }
    ~SocketLibrary() { sys::cleanup(); }
};

// One accepted connection of the stand-in relay.
class Peer {
public:
    explicit Peer(SocketHandle h = kInvalidSocket) : h_(h) {}
    ~Peer() { sys::close_socket(h_); }
    Peer(Peer&& o) noexcept : h_(o.h_) { o.h_ = kInvalidSocket; }
    bool valid() const { return h_ != kInvalidSocket; }
    SocketHandle handle() const { return h_; }

    bool write(const protocol::Bytes& b) {
        std::size_t off = 0;
        while (off < b.size()) {
            if (sys::wait_socket(h_, true, 2000) <= 0) return false;
            const long n = sys::send_bytes(h_, b.data() + off, b.size() - off);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Exactly n bytes within the time-out, or nothing.
    std::optional<protocol::Bytes> read(std::size_t n, int timeout_ms = 2000) {
        protocol::Bytes out(n);
        std::size_t have = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (have < n) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  end - std::chrono::steady_clock::now())
                                                  .count());
            if (left <= 0 || sys::wait_socket(h_, false, left) <= 0) return std::nullopt;
            const long got = sys::recv_bytes(h_, out.data() + have, n - have);
            if (got <= 0) return std::nullopt;
            have += static_cast<std::size_t>(got);
        }
        return out;
    }
    // Whether any byte (or the end of the stream) arrives within the time-out.
    bool readable_within(int timeout_ms) { return sys::wait_socket(h_, false, timeout_ms) > 0; }
    // True when the other side closed (end of stream) within the time-out.
    bool closed_within(int timeout_ms) {
        std::uint8_t b;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (sys::wait_socket(h_, false, 50) <= 0) continue;
            const long n = sys::recv_bytes(h_, &b, 1);
            if (n <= 0) return true;
        }
        return false;
    }
    std::uint16_t remote_port() const {
        sockaddr_in addr{};
        sys::socklen_type len = sizeof addr;
        if (::getpeername(sys::to_native(h_), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return 0;
        return ntohs(addr.sin_port);
    }
    void close() {
        sys::close_socket(h_);
        h_ = kInvalidSocket;
    }

private:
    SocketHandle h_;
};

class Listener {
public:
    explicit Listener(int receive_buffer = 0) {
        h_ = sys::open_socket(SOCK_STREAM, IPPROTO_TCP);
        // Accepted sockets inherit the buffer size; a small one fills quickly.
        if (receive_buffer > 0) sys::set_int_option(h_, SOL_SOCKET, SO_RCVBUF, receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = 0;
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        EXPECT_EQ(::bind(sys::to_native(h_), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(sys::to_native(h_), 8), 0);
        port_ = sys::local_port(h_);
    }
    ~Listener() { sys::close_socket(h_); }
    std::uint16_t port() const { return port_; }
    Peer accept(int timeout_ms = 2000) {
        if (sys::wait_socket(h_, false, timeout_ms) <= 0) return Peer();
        return Peer(sys::from_native(::accept(sys::to_native(h_), nullptr, nullptr)));
    }

private:
    SocketHandle h_ = kInvalidSocket;
    std::uint16_t port_ = 0;
};

}  // namespace kelu::test
