// The few pieces of the peers' wire formats the relay has to read: the registration line
// and the device IDs inside Hello and HostAnnounce payloads. Everything else is forwarded
// untouched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/relay_frame.h"
#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "protocol/relay_contract.h"
#include "protocol/stream_role.h"

namespace kelu::relay_server {

using protocol::StreamRole;

// The registration line, read with the codec the program writes it with.
using RegisterRequest = protocol::RegisterLine;
using protocol::kMaxRegisterLine;
using protocol::parse_register_line;
// The one answer to a registration the relay does not accept, whatever the reason.
inline constexpr std::string_view kRegistrationRefused = "ERROR not allowed\n";
// The answers to the accepted client's address when the ticket is missing or wrong.
inline constexpr std::string_view kRegistrationNoTicket = "ERROR missing stream ticket\n";
inline constexpr std::string_view kRegistrationWrongTicket = "ERROR wrong stream ticket\n";

// What the relay routes a datagram by, read with the program's own packet and message readers.
struct DatagramView {
    protocol::MessageType type = protocol::MessageType::Ping;
    protocol::ByteView payload;
    // Hello, HelloAck and HostAnnounce only: true when the message reader accepted the payload
    // and every ID field it read was plain digits then zero bytes. Then `id` holds the target
    // (Hello) or the host (HelloAck, HostAnnounce) and `client_id` the client (Hello, HelloAck;
    // empty when the payload carries none).
    bool ids_ok = false;
    std::string id;
    std::string client_id;
    // HostAnnounce: the first bytes of the host's device-key fingerprint, when it sent them.
    std::optional<protocol::AnnounceKey> announce_key;
    // HelloAck: the encrypted form (an older host's is clear), and whether its flags say that
    // the host has accepted the client it names.
    bool secure_hello_ack = false;
    bool hello_ack_accepted = false;
    // Hello: the client follows a fleet node's redirect (a flag of its encrypted form).
    bool hello_follows_redirect = false;
};
// Empty when the bytes are not a datagram of this program.
std::optional<DatagramView> read_datagram(protocol::ByteView datagram);

// Follows the frames of one direction of a video connection ("KEVX", "KEVT" from the host,
// "KEIN" from the client) without copying them, to know whether the bytes delivered so far end
// on a frame boundary. Anything that is not one of these frames makes it give up for good.
class FrameTracker {
public:
    void consume(const std::uint8_t* data, std::size_t n);
    // Passes up to body_left() bytes of the frame body under way without looking at them, for
    // bytes that move without passing through the relay's memory.
    void pass_body(std::size_t n);
    bool at_boundary() const { return !lost_ && have_ == 0 && body_left_ == 0; }
    // Body bytes of the frame under way still to come (0 between frames and in a header).
    std::uint32_t body_left() const { return lost_ ? 0 : body_left_; }
    bool lost() const { return lost_; }
    // Pictures ("KEVX" and "KEVT" frames) whose last byte has passed.
    std::uint64_t pictures() const { return pictures_; }

private:
    std::uint8_t header_[net::kRelayMaxHeaderSize] = {};  // the longest frame header ("KEVT")
    std::uint8_t have_ = 0;
    std::uint32_t body_left_ = 0;
    bool picture_ = false;  // the frame in progress is a picture
    bool lost_ = false;
    std::uint64_t pictures_ = 0;
};

// True for the canonical device ID text the relay keys its tables with: 1..9 ASCII digits.
bool is_session_id(std::string_view text);

}  // namespace kelu::relay_server
