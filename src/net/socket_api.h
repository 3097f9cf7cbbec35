// The one place where Winsock and BSD sockets differ. Everything above this header is shared.
// Include it only from .cpp files: on Windows it brings in the Winsock headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "net/socket_handle.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace kelu::net::sys {

#ifdef _WIN32
using socklen_type = int;
using native_socket = SOCKET;
inline constexpr int kSendFlags = 0;
inline constexpr int kErrWouldBlock = WSAEWOULDBLOCK;
inline constexpr int kErrInterrupted = WSAEINTR;
inline constexpr int kErrInProgress = WSAEWOULDBLOCK;  // a non-blocking connect under way
inline constexpr int kErrTimedOut = WSAETIMEDOUT;
inline constexpr int kErrRefused = WSAECONNREFUSED;
inline constexpr int kErrAddressInUse = WSAEADDRINUSE;
// What Windows answers when another program holds the port for its exclusive use.
inline constexpr int kErrAddressTaken = WSAEACCES;
#else
using socklen_type = socklen_t;
using native_socket = int;
// A peer that closed must give an error, not a SIGPIPE that ends the process.
#ifdef MSG_NOSIGNAL
inline constexpr int kSendFlags = MSG_NOSIGNAL;
#else
inline constexpr int kSendFlags = 0;
#endif
inline constexpr int kErrWouldBlock = EWOULDBLOCK;
inline constexpr int kErrInterrupted = EINTR;
inline constexpr int kErrInProgress = EINPROGRESS;
inline constexpr int kErrTimedOut = ETIMEDOUT;
inline constexpr int kErrRefused = ECONNREFUSED;
inline constexpr int kErrAddressInUse = EADDRINUSE;
inline constexpr int kErrAddressTaken = EADDRINUSE;
#endif

inline native_socket to_native(SocketHandle h) { return static_cast<native_socket>(h); }
inline SocketHandle from_native(native_socket s) {
#ifdef _WIN32
    return s == INVALID_SOCKET ? kInvalidSocket : static_cast<SocketHandle>(s);
#else
    return s < 0 ? kInvalidSocket : static_cast<SocketHandle>(s);
#endif
}

// Winsock needs a start-up per user; BSD sockets need nothing.
inline bool startup() {
#ifdef _WIN32
    WSADATA data;
    return WSAStartup(0x0202, &data) == 0;
#else
    return true;
#endif
}
inline void cleanup() {
#ifdef _WIN32
    WSACleanup();
#endif
}

inline int last_error() {
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

inline void close_socket(SocketHandle h) {
    if (h == kInvalidSocket) return;
#ifdef _WIN32
    closesocket(to_native(h));
#else
    ::close(to_native(h));
#endif
}

inline SocketHandle open_socket(int type, int protocol) {
    return from_native(::socket(AF_INET, type, protocol));
}

inline int set_int_option(SocketHandle h, int level, int name, int value) {
    return ::setsockopt(to_native(h), level, name, reinterpret_cast<const char*>(&value),
                        sizeof value);
}

inline bool set_non_blocking(SocketHandle h, bool on) {
#ifdef _WIN32
    u_long mode = on ? 1 : 0;
    return ioctlsocket(to_native(h), FIONBIO, &mode) == 0;
#else
    const int flags = fcntl(to_native(h), F_GETFL, 0);
    if (flags < 0) return false;
    return fcntl(to_native(h), F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
#endif
}

// Bytes moved, 0 on orderly shutdown, negative on error.
inline long send_bytes(SocketHandle h, const std::uint8_t* data, std::size_t n) {
#ifdef _WIN32
    return ::send(to_native(h), reinterpret_cast<const char*>(data), static_cast<int>(n), 0);
#else
    return static_cast<long>(::send(to_native(h), data, n, kSendFlags));
#endif
}
inline long recv_bytes(SocketHandle h, std::uint8_t* data, std::size_t n, int flags = 0) {
#ifdef _WIN32
    return ::recv(to_native(h), reinterpret_cast<char*>(data), static_cast<int>(n), flags);
#else
    return static_cast<long>(::recv(to_native(h), data, n, flags));
#endif
}
inline long send_to(SocketHandle h, const std::uint8_t* data, std::size_t n,
                    const sockaddr_in& to) {
#ifdef _WIN32
    return ::sendto(to_native(h), reinterpret_cast<const char*>(data), static_cast<int>(n), 0,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to);
#else
    return static_cast<long>(::sendto(to_native(h), data, n, kSendFlags,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to));
#endif
}
inline long receive_from(SocketHandle h, std::uint8_t* data, std::size_t n, sockaddr_in& from) {
    socklen_type len = sizeof from;
#ifdef _WIN32
    return ::recvfrom(to_native(h), reinterpret_cast<char*>(data), static_cast<int>(n), 0,
                      reinterpret_cast<sockaddr*>(&from), &len);
#else
    return static_cast<long>(
        ::recvfrom(to_native(h), data, n, 0, reinterpret_cast<sockaddr*>(&from), &len));
#endif
}

// Waits until the socket is readable (or writable) for at most `timeout_ms` (0 polls).
// 1 ready, 0 timed out, -1 failed. The BSD side uses poll(): select() cannot watch a
// descriptor numbered FD_SETSIZE or above.
inline int wait_socket(SocketHandle h, bool for_write, int timeout_ms) {
    if (h == kInvalidSocket) return -1;
    if (timeout_ms < 0) timeout_ms = 0;
#ifdef _WIN32
    fd_set set;
    FD_ZERO(&set);
    FD_SET(to_native(h), &set);
    fd_set err;
    FD_ZERO(&err);
    FD_SET(to_native(h), &err);
    timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    // A failed non-blocking connect shows in the exception set, not the write set.
    const int r = ::select(0, for_write ? nullptr : &set, for_write ? &set : nullptr,
                           for_write ? &err : nullptr, &tv);
    if (r < 0) return -1;
    if (r == 0) return 0;
    return 1;
#else
    pollfd p{};
    p.fd = to_native(h);
    p.events = for_write ? POLLOUT : POLLIN;
    const int r = ::poll(&p, 1, timeout_ms);
    if (r < 0) return -1;
    return r == 0 ? 0 : 1;
#endif
}

// The error a finished non-blocking connect left on the socket (0 = connected).
inline int pending_socket_error(SocketHandle h) {
    int err = 0;
    socklen_type len = sizeof err;
    if (::getsockopt(to_native(h), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return last_error();
    return err;
}

inline std::uint16_t local_port(SocketHandle h) {
    sockaddr_in addr{};
    socklen_type len = sizeof addr;
    if (::getsockname(to_native(h), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

// The system's text for an error code, without trailing line breaks.
inline std::string error_text(int code) {
    std::string text;
#ifdef _WIN32
    char* buffer = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, static_cast<DWORD>(code), 0x400, reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (n > 0 && buffer) text.assign(buffer, n);
    if (buffer) LocalFree(buffer);
#else
    text = std::system_category().message(code);
#endif
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (text.empty()) text = "unknown error";
    return text;
}

}  // namespace kelu::net::sys
