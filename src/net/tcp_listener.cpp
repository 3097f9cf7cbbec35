/*
 * Listens on an IPv4 TCP port and hands out connections from one expected address. open() must
 * succeed before accept_from() can yield anything; until then, and after close(), it returns
 * kInvalidSocket at once.
 */
#include "net/tcp_listener.h"

#include <chrono>
#include <cstring>

#include "net/endpoint.h"
#include "net/socket_api.h"

namespace kelu::net {

bool TcpListener::open(std::uint16_t port, std::string& error) {
    close();
    if (!sys::startup()) {
        error = "the network could not start";
        return false;
    }
    const SocketHandle h = sys::open_socket(SOCK_STREAM, IPPROTO_TCP);
    if (h == kInvalidSocket) {
        error = wsa_error_text();
        return false;
    }
#ifndef _WIN32
    // Lets the port be bound again while old connections linger in TIME_WAIT. On Windows the same
    // option would let another socket share the port, so it is left out there.
    sys::set_int_option(h, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(sys::to_native(h), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(sys::to_native(h), 4) != 0) {
        // The text is built before the socket is closed, because closing can change the system's
        // last error.
        error = "TCP port " + std::to_string(port) + ": " + wsa_error_text();
        sys::close_socket(h);
        return false;
    }
    handle_ = h;
    return true;
}

void TcpListener::close() {
    if (handle_ != kInvalidSocket) sys::close_socket(handle_);
    handle_ = kInvalidSocket;
}

std::uint16_t TcpListener::port() const {
    return handle_ == kInvalidSocket ? 0 : sys::local_port(handle_);
}

// Handles at most one connection per call: a rejected one ends the call even with time left. The
// 2000 ms wait for the first byte comes on top of timeout_ms.
SocketHandle TcpListener::accept_from(const std::string& address, int timeout_ms,
                                      std::uint8_t& first_byte) {
    if (handle_ == kInvalidSocket || sys::wait_socket(handle_, false, timeout_ms) <= 0)
        return kInvalidSocket;
    sockaddr_in from{};
    sys::socklen_type len = sizeof from;
    const auto accepted = ::accept(sys::to_native(handle_), reinterpret_cast<sockaddr*>(&from), &len);
    const SocketHandle h = sys::from_native(accepted);
    if (h == kInvalidSocket) return kInvalidSocket;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // Only the session's own client, and only once it says what it is.
    if (address != text || sys::wait_socket(h, false, 2000) <= 0 ||
        sys::recv_bytes(h, &first_byte, 1) != 1) {
        sys::close_socket(h);
        return kInvalidSocket;
    }
    // The caller now owns the socket and must close it.
    return h;
}

}  // namespace kelu::net
