// Whether a TCP service answers at an address: the connection is opened and closed at once,
// and the way it failed says why a person cannot reach it.
#pragma once

#include <cstdint>
#include <string_view>

#include "net/endpoint.h"
#include "net/socket_handle.h"

namespace kelu::net {

enum class Reach {
    Reached,
    NameNotFound,  // the name does not resolve to an IPv4 address
    Refused,       // the machine answered that nothing listens on the port
    NoAnswer,      // nothing came back in time (or the network had no way there)
};

// Opens a TCP connection to `at` and closes it again, waiting at most `timeout_ms` for it.
Reach reach_tcp(const Endpoint& at, int timeout_ms);

// Connects a socket, leaving it non-blocking; 0 on success, else the error code (the time-out
// error when `timeout_ms` passed first).
int connect_within(SocketHandle h, const sockaddr_in& to, int timeout_ms);

}  // namespace kelu::net
