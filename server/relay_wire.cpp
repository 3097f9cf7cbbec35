/*
 * Reads just enough of the peers' bytes to route and to count. read_datagram() turns a datagram
 * into its type and, for three message types, the IDs and flags in it. FrameTracker follows a byte
 * stream through frame headers and bodies, keeping its place between calls so that chunks may be
 * cut anywhere.
 */
#include "relay_wire.h"

#include <algorithm>
#include <cstring>

#include "net/relay_frame.h"
#include "protocol/device_id.h"
#include "protocol/packet.h"
#include "protocol/relay_fleet.h"

namespace kelu::relay_server {

bool is_session_id(std::string_view text) { return protocol::is_session_field(text); }

void FrameTracker::consume(const std::uint8_t* data, std::size_t n) {
    while (n > 0 && !lost_) {
        if (body_left_ > 0) {
            // Never more than body_left_, so the cast loses nothing. A body of 10 arriving as 4, 4
            // and 2 goes 10, 6, 2, 0, and the picture is counted at the last step.
            const std::size_t k = std::min<std::size_t>(body_left_, n);
            body_left_ -= static_cast<std::uint32_t>(k);
            data += k;
            n -= k;
            if (body_left_ == 0 && picture_) ++pictures_;
            continue;
        }
        // Header bytes are gathered one by one; the stream's own reader judges them.
        header_[have_++] = *data++;
        --n;
        // Asked again after each byte. A status not handled below means the header is still
        // incomplete, and the next byte is added to it.
        const net::RelayHeaderRead read =
            net::read_relay_frame_header(protocol::ByteView(header_, have_));
        if (read.status == net::RelayHeaderStatus::Foreign ||
            read.status == net::RelayHeaderStatus::BadLength) {
            // Without a valid length the next header cannot be found, so the state is never
            // cleared.
            lost_ = true;
        } else if (read.status == net::RelayHeaderStatus::Complete) {
            // From here the bytes are body; have_ returns to 0 so that the next header starts at
            // the front of the buffer.
            body_left_ = read.header.length;
            picture_ = read.header.kind != net::RelayFrameKind::Input;
            have_ = 0;
        }
    }
}

void FrameTracker::pass_body(std::size_t n) {
    if (lost_ || body_left_ == 0) return;
    // Bytes beyond the body are cut off here, not carried into the next header, so the caller must
    // not move more than body_left() this way.
    body_left_ -= static_cast<std::uint32_t>(std::min<std::size_t>(body_left_, n));
    if (body_left_ == 0 && picture_) ++pictures_;
}

std::optional<DatagramView> read_datagram(protocol::ByteView datagram) {
    const auto packet = protocol::parse_packet(datagram);
    if (!packet) return std::nullopt;
    DatagramView d;
    d.type = static_cast<protocol::MessageType>(packet->header.type);
    d.payload = packet->payload;
    switch (d.type) {
        case protocol::MessageType::Hello:
            if (const auto h = protocol::read_hello(d.payload); h && h->plain_ids) {
                d.ids_ok = true;
                d.id = h->target_id;
                d.client_id = h->client_id;
            }
            // Read apart from the IDs: the flag can be set even when ids_ok stays false.
            if (const auto flags = protocol::secure_hello_ack_flags(d.payload))
                d.hello_follows_redirect = (*flags & protocol::kHelloFlagFollowsRedirect) != 0;
            break;
        case protocol::MessageType::HelloAck:
            if (const auto a = protocol::read_hello_ack(d.payload); a && a->plain_ids) {
                d.ids_ok = true;
                d.id = a->host_id;
                d.client_id = a->client_id;
            }
            // A clear HelloAck has no such flags and leaves both fields false, so its acceptance
            // is not known from here.
            if (const auto flags = protocol::secure_hello_ack_flags(d.payload)) {
                d.secure_hello_ack = true;
                d.hello_ack_accepted = (*flags & protocol::kHelloAckFlagAccepted) != 0;
            }
            break;
        case protocol::MessageType::HostAnnounce:
            if (const auto a = protocol::read_host_announce(d.payload); a && a->plain_ids) {
                d.ids_ok = true;
                d.id = a->host_id;
                d.announce_key = a->key;
            }
            break;
        // Other types keep their type and payload, with ids_ok false.
        default:
            break;
    }
    return d;
}

}  // namespace kelu::relay_server
