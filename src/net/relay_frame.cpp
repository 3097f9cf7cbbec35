/*
 * Turns relay frame headers into bytes and back, holding no state and doing no I/O. A header is a
 * four-byte magic, a little-endian 32-bit body length and, for the two video kinds, little-endian
 * 16-bit values. The reader maps the magic to a kind, and the kind then fixes the header size and
 * the length limit that are checked next. Reader and writer take the size from the same function,
 * so both agree on how many values follow.
 */
#include "net/relay_frame.h"

#include <cstring>

namespace kelu::net {

namespace {
constexpr std::uint8_t kMagicFull[4] = {'K', 'E', 'V', 'X'};
constexpr std::uint8_t kMagicRegion[4] = {'K', 'E', 'V', 'T'};
constexpr std::uint8_t kMagicInput[4] = {'K', 'E', 'I', 'N'};
constexpr std::uint8_t kMagicFile[4] = {'K', 'E', 'F', 'T'};

const std::uint8_t* magic_of(RelayFrameKind kind) {
    switch (kind) {
        case RelayFrameKind::Full:
            return kMagicFull;
        case RelayFrameKind::Region:
            return kMagicRegion;
        case RelayFrameKind::Input:
            return kMagicInput;
        case RelayFrameKind::File:
            return kMagicFile;
    }
    return kMagicFull;
}
}  // namespace

std::size_t relay_header_size(RelayFrameKind kind) {
    switch (kind) {
        case RelayFrameKind::Full:
            return 12;
        case RelayFrameKind::Region:
            return 20;
        case RelayFrameKind::Input:
        case RelayFrameKind::File:
            return 8;
    }
    return 12;
}

std::uint32_t relay_length_limit(RelayFrameKind kind) {
    switch (kind) {
        case RelayFrameKind::Input:
            return kMaxRelayInputBytes;
        case RelayFrameKind::File:
            return kMaxRelayFileBytes;
        default:
            return kMaxRelayVideoBytes;
    }
}

RelayHeaderRead read_relay_frame_header(protocol::ByteView bytes) {
    RelayHeaderRead r;
    if (bytes.size() < kRelayMagicSize) return r;
    if (std::memcmp(bytes.data(), kMagicFull, 4) == 0)
        r.header.kind = RelayFrameKind::Full;
    else if (std::memcmp(bytes.data(), kMagicRegion, 4) == 0)
        r.header.kind = RelayFrameKind::Region;
    else if (std::memcmp(bytes.data(), kMagicInput, 4) == 0)
        r.header.kind = RelayFrameKind::Input;
    else if (std::memcmp(bytes.data(), kMagicFile, 4) == 0)
        r.header.kind = RelayFrameKind::File;
    else {
        r.status = RelayHeaderStatus::Foreign;
        return r;
    }
    // The kind is known from four bytes on, so a caller can act on it while the status is still
    // NeedMore; `needed` then holds the full header size, such as 20 for a region.
    r.needed = relay_header_size(r.header.kind);
    if (bytes.size() < r.needed) return r;
    r.header.length = protocol::read_le32(&bytes[4]);
    const std::size_t value_count = (r.needed - 8) / 2;  // 2 for full frames, 6 for regions
    for (std::size_t i = 0; i < value_count; ++i)
        r.header.values[i] = protocol::read_le16(&bytes[8 + 2 * i]);
    const bool length_ok =
        r.header.length >= 1 && r.header.length <= relay_length_limit(r.header.kind);
    r.status = length_ok ? RelayHeaderStatus::Complete : RelayHeaderStatus::BadLength;
    return r;
}

std::size_t write_relay_frame_header(std::uint8_t* out, RelayFrameKind kind, std::uint32_t length,
                                     const std::uint16_t values[6]) {
    const std::size_t size = relay_header_size(kind);
    std::memcpy(out, magic_of(kind), 4);
    protocol::write_le32(out + 4, length);
    // Values start at offset 8: a region writes six, the last at bytes 18 and 19, while input and
    // file headers write none because (8 - 8) / 2 is 0.
    for (std::size_t i = 0; i < (size - 8) / 2; ++i)
        protocol::write_le16(out + 8 + 2 * i, values[i]);
    return size;
}

}  // namespace kelu::net
