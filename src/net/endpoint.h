// Addresses of peers and the relay, name resolution, and the system's socket error texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sockaddr_in;

namespace kelu::net {

// A dotted IPv4 address or a host name plus a port. Empty address or port 0: none known.
struct Endpoint {
    std::string address;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

// Canonical dotted IPv4 text of the address; a dotted address is only parsed, a name is
// looked up (first IPv4 entry). Nothing for an empty address or a failed look-up.
[[nodiscard]] std::optional<std::string> resolve_ipv4(const Endpoint& endpoint);

// Every IPv4 address of the name, in the resolver's order (a dotted address: itself).
[[nodiscard]] std::vector<std::string> resolve_all_ipv4(const Endpoint& endpoint);

// Fills an IPv4 socket address for the endpoint's address with the given port.
[[nodiscard]] bool make_sockaddr(const Endpoint& endpoint, std::uint16_t port, sockaddr_in& out);

// Text of the calling thread's last socket error followed by " (<code>)".
std::string wsa_error_text();
// The same form for a given error code.
std::string socket_error_text(int code);

}  // namespace kelu::net
