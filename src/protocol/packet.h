// The 16-byte datagram header, the builder that serialises a message and the parser.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/bytes.h"

namespace kelu::protocol {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kMaxPayload = 65507;
inline constexpr std::uint8_t kProtocolVersion = 2;

struct PacketHeader {
    std::uint8_t magic[4];
    std::uint8_t version;
    std::uint8_t type;
    std::uint16_t channel_and_class;  // bits 0..11 channel, bits 12..15 traffic class
    std::uint32_t sequence;
    std::uint32_t timestamp_us;

    std::uint16_t channel() const { return channel_and_class & 0x0FFF; }
    std::uint16_t traffic_class() const { return channel_and_class >> 12; }
};

// A validated datagram. `payload` points into the receive buffer and is valid only during
// the packet handler call; a handler that keeps bytes copies them.
struct ParsedPacket {
    PacketHeader header;
    ByteView payload;
    ByteView datagram;  // the whole datagram, header included
};

class PacketBuilder {
public:
    PacketBuilder& set_type(std::uint8_t v) {
        type_ = v;
        return *this;
    }
    PacketBuilder& set_channel(std::uint16_t v) {
        channel_ = v;
        return *this;
    }
    PacketBuilder& set_traffic_class(std::uint16_t v) {
        traffic_class_ = v;
        return *this;
    }
    PacketBuilder& set_sequence(std::uint32_t v) {
        sequence_ = v;
        return *this;
    }
    PacketBuilder& set_timestamp(std::uint32_t v) {
        timestamp_us_ = v;
        return *this;
    }
    PacketBuilder& set_payload(ByteView v) {
        payload_.assign(v.begin(), v.end());
        return *this;
    }

    // Header plus payload; empty when the payload is larger than kMaxPayload.
    Bytes build() const { return build_with(payload_); }
    // The same with `payload` in place of the builder's own, so a sender copies its bytes once.
    Bytes build_with(ByteView payload) const;

private:
    std::uint8_t type_ = 48;
    std::uint16_t channel_ = 0;
    std::uint16_t traffic_class_ = 0;
    std::uint32_t sequence_ = 0;
    std::uint32_t timestamp_us_ = 0;
    Bytes payload_;
};

std::optional<ParsedPacket> parse_packet(ByteView datagram);

}  // namespace kelu::protocol
