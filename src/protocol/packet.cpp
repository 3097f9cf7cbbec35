/*
 * Serialises a message as a 16-byte little-endian header followed by its payload, and reads one
 * back only after its length, magic and version pass.
 */
#include "protocol/packet.h"

#include <cstring>

namespace kelu::protocol {
namespace {
constexpr std::uint8_t kMagic[4] = {'K', 'E', 'L', 'U'};
}

Bytes PacketBuilder::build_with(ByteView payload) const {
    if (payload.size() > kMaxPayload) return {};
    Bytes out(kHeaderSize + payload.size(), 0);
    std::memcpy(out.data(), kMagic, 4);
    out[4] = kProtocolVersion;
    out[5] = type_;
    // The cast keeps the low 4 bits of the class: channel 8 with class 1 gives 0x1008.
    write_le16(&out[6], static_cast<std::uint16_t>((channel_ & 0x0FFF) | (traffic_class_ << 12)));
    write_le32(&out[8], sequence_);
    write_le32(&out[12], timestamp_us_);
    if (!payload.empty()) std::memcpy(out.data() + kHeaderSize, payload.data(), payload.size());
    return out;
}

std::optional<ParsedPacket> parse_packet(ByteView d) {
    // Must come first: the reads below need 16 bytes, and the subtraction for the payload limit
    // would wrap on less.
    if (d.size() < kHeaderSize) return std::nullopt;
    if (std::memcmp(d.data(), kMagic, 4) != 0 || d[4] != kProtocolVersion) return std::nullopt;
    if (d.size() - kHeaderSize > kMaxPayload) return std::nullopt;
    ParsedPacket p;
    std::memcpy(p.header.magic, d.data(), 4);
    p.header.version = d[4];
    p.header.type = d[5];
    p.header.channel_and_class = read_le16(&d[6]);
    p.header.sequence = read_le32(&d[8]);
    p.header.timestamp_us = read_le32(&d[12]);
    p.payload = d.subspan(kHeaderSize);
    p.datagram = d;
    return p;
}

}  // namespace kelu::protocol
