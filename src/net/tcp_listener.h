// A TCP port this device listens on for one expected peer: connections from any other address
// are closed at once. The file stream of a LAN session arrives this way.
#pragma once

#include <cstdint>
#include <string>

#include "net/socket_handle.h"

namespace kelu::net {

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener() { close(); }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on `port` of every interface; false with the cause in words.
    bool open(std::uint16_t port, std::string& error);
    void close();
    bool is_open() const { return handle_ != kInvalidSocket; }
    std::uint16_t port() const;

    // Waits up to `timeout_ms` for a connection from `address` (dotted IPv4) and reads its
    // first byte into `first_byte`. Connections from elsewhere, and ones that send nothing
    // within the wait, are closed. kInvalidSocket when none came.
    SocketHandle accept_from(const std::string& address, int timeout_ms, std::uint8_t& first_byte);

private:
    SocketHandle handle_ = kInvalidSocket;
};

}  // namespace kelu::net
