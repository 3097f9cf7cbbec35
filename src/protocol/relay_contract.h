// What the program and kelu-relay agree on, written once for both: the relay's four ports from
// its UDP port, their defaults and range, the timings both sides keep, and the stream
// registration line ("REGISTER <session> <role> <port> [<ticket>]") with its codec.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.h"
#include "protocol/stream_role.h"

namespace kelu::protocol {

// --- ports: signaling = UDP - 1, video = UDP + 1, file = UDP + 2 ---
inline constexpr std::uint16_t kDefaultRelayUdpPort = 50400;
// The UDP port of a relay endpoint lies here, so that all four ports exist.
inline constexpr std::uint16_t kMinRelayUdpPort = 2;
inline constexpr std::uint16_t kMaxRelayUdpPort = 65533;

constexpr bool is_relay_udp_port(unsigned port) {
    return port >= kMinRelayUdpPort && port <= kMaxRelayUdpPort;
}
constexpr std::uint16_t relay_signaling_port(std::uint16_t udp) {
    return static_cast<std::uint16_t>(udp - 1);
}
constexpr std::uint16_t relay_video_port(std::uint16_t udp) {
    return static_cast<std::uint16_t>(udp + 1);
}
constexpr std::uint16_t relay_file_port(std::uint16_t udp) {
    return static_cast<std::uint16_t>(udp + 2);
}

// --- timings ---
// Hosts ping the relay, and clients their host, this often.
inline constexpr std::chrono::milliseconds kPingPeriod{2000};
// A client ID moves to another endpoint only once its current endpoint has been silent this
// long: a restart is quiet for longer, a live peer pings every kPingPeriod.
inline constexpr std::chrono::milliseconds kClientMoveSilence{3000};

// --- what the relay reads of an encrypted handshake ---
// Encrypted handshakes mark their Hello and HelloAck after the 58 clear bytes: "KSE1", version,
// flags. Bit 0 of a HelloAck's flags says that the host has accepted the client it names; the
// host sends that HelloAck again right before its first sealed datagram to the client, and the
// relay then gives that client the session's privileges.
inline constexpr std::uint8_t kTypeHelloFinish = 4;
inline constexpr std::uint8_t kTypeSealed = 96;
inline constexpr std::uint8_t kSecureMagic[4] = {'K', 'S', 'E', '1'};
inline constexpr std::size_t kSecureMarkOffset = 58;
inline constexpr std::size_t kSecureFlagsOffset = kSecureMarkOffset + 5;
inline constexpr std::uint8_t kHelloAckFlagAccepted = 0x01;
// The flags byte of a HelloAck payload carrying the mark; nullopt for an older host's clear one.
std::optional<std::uint8_t> secure_hello_ack_flags(ByteView payload);

// --- the stream ticket ---
// 16 random bytes the host makes for each accepted session and gives its client inside the
// sealed channel; both present it when they register their relay streams, and the relay pairs
// a client's stream only with a host's stream that presented the same ticket.
inline constexpr std::size_t kStreamTicketSize = 16;
using StreamTicket = std::array<std::uint8_t, kStreamTicketSize>;

// 32 lower-case hex digits.
std::string stream_ticket_text(const StreamTicket& ticket);
// Exactly 32 hex digits (either case); empty otherwise.
std::optional<StreamTicket> read_stream_ticket_text(std::string_view text);

// --- the registration line ---
struct RegisterLine {
    std::string session_id;  // the host's device ID, 1..9 digits
    StreamRole role = StreamRole::Host;
    std::uint16_t port = 0;              // the local port of the stream connection being registered
    std::optional<StreamTicket> ticket;  // absent from older peers
    StreamPurpose purpose = StreamPurpose::Video;  // FILE_* role words: the file stream
};

// A registration line is short; anything longer is refused without waiting for more.
inline constexpr std::size_t kMaxRegisterLine = 96;

// The session field: 1..9 ASCII digits (the host's device ID as the relay keys its tables).
bool is_session_field(std::string_view text);
// "REGISTER <session> <role> <port>[ <ticket>]\n"
std::string build_register_line(const RegisterLine& line);
// Reads the line without its line feed (a trailing carriage return is tolerated). The session
// must be 1..9 digits, the role VIDEO_HOST, VIDEO_CLIENT, FILE_HOST or FILE_CLIENT, the port 1..65535 in at most five
// plain digits, the ticket (if any) 32 hex digits; single spaces between. Empty when anything
// is off.
std::optional<RegisterLine> parse_register_line(std::string_view line);

}  // namespace kelu::protocol
