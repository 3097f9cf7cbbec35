// What a fleet of relay nodes says to the program beside forwarding: the redirect that sends a
// client to the node holding its host, the node's answer to a host's announce, the Hello flag
// by which a client says it follows redirects, and the Bye a node sends when it cannot look a
// host up. Written once for kelu-relay and the program (docs/relay-fleet.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.h"

namespace kelu::protocol {

// Datagram types of the relay's own messages (clear, never sealed).
inline constexpr std::uint8_t kTypeRelayRedirect = 6;
inline constexpr std::uint8_t kTypeAnnounceAck = 7;

// Bit of an encrypted Hello's flags byte (payload byte 63): this client follows a redirect.
// A node answers a Hello without it, for a host another node holds, "not online".
inline constexpr std::uint8_t kHelloFlagFollowsRedirect = 0x01;

// A node of a fleet cannot reach its directory (Redis) and does not hold the host itself:
// the Hello could not be placed. Like every Bye before a session, it ends nothing.
inline constexpr std::uint8_t kByeDirectoryDown = 6;
inline constexpr std::string_view kByeDirectoryDownText = "Relay directory unavailable";

// --- RelayRedirect (type 6, node -> client) ---
//   0   1  format 1
//   1  12  host ID field (the target of the Hello answered)
//  13   2  UDP port of the node holding the host (little-endian); its other ports follow
//  15   1  n: length of the address, 1..kMaxRedirectAddress
//  16   n  the node's address: dotted IPv4 or a host name (ASCII letters, digits, '-', '.')
inline constexpr std::uint8_t kRedirectFormat = 1;
inline constexpr std::size_t kRedirectFixedSize = 16;
inline constexpr std::size_t kMaxRedirectAddress = 63;

struct RelayRedirect {
    std::string host_id;
    std::string address;
    std::uint16_t udp_port = 0;
};
// Empty when the address or port cannot travel in a redirect.
std::optional<Bytes> build_relay_redirect(const RelayRedirect& r);
// Empty unless every field is as the table says (bytes after the address are ignored).
[[nodiscard]] std::optional<RelayRedirect> read_relay_redirect(ByteView payload);
// The characters an address of a redirect may hold, 1..kMaxRedirectAddress of them.
bool is_redirect_address(std::string_view text);

// --- AnnounceAck (type 7, node -> host) ---
//   0   1  format 1
//   1  12  host ID field (the ID the announce named)
// A node of a fleet answers every announce it accepted; a host that hears nothing from its
// node for a while moves to the next node of its list.
inline constexpr std::uint8_t kAnnounceAckFormat = 1;
inline constexpr std::size_t kAnnounceAckSize = 13;
Bytes build_announce_ack(std::string_view host_id);
// The host ID, or empty when the payload is not an AnnounceAck.
[[nodiscard]] std::optional<std::string> read_announce_ack(ByteView payload);

// "host:port" <-> the address and UDP port of a node, as --advertise takes it.
struct NodeAddress {
    std::string address;
    std::uint16_t udp_port = 0;
};
std::optional<NodeAddress> parse_node_address(std::string_view text);

}  // namespace kelu::protocol
