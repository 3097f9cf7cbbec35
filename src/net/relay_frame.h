// Frame headers of the relay streams: on the video stream "KEVX" full frames, "KEVT" regions and
// "KEIN" input; on the file stream "KEFT" frames, each one file message.
// Pure functions over bytes, so the stream's reader can be checked without sockets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"
#include "protocol/messages.h"

namespace kelu::net {

inline constexpr std::uint32_t kMaxRelayVideoBytes = protocol::kMaxVideoFrameBytes;
inline constexpr std::uint32_t kMaxRelayInputBytes = 1024;      // one input record
inline constexpr std::uint32_t kMaxRelayFileBytes = 1048576;    // one file message, sealed
inline constexpr std::size_t kRelayMagicSize = 4;
inline constexpr std::size_t kRelayMaxHeaderSize = 20;

enum class RelayFrameKind : std::uint8_t { Full, Region, Input, File };

struct RelayFrameHeader {
    RelayFrameKind kind = RelayFrameKind::Full;
    std::uint32_t length = 0;
    // Full: width, height, 0, 0, 0, 0. Region: full width, full height, x, y, width, height.
    std::uint16_t values[6] = {};
};

enum class RelayHeaderStatus : std::uint8_t {
    NeedMore,   // fewer bytes than `needed`; nothing wrong yet
    Foreign,    // the first four bytes are no frame magic
    BadLength,  // the length is 0 or above the kind's limit
    Complete,
};

struct RelayHeaderRead {
    RelayHeaderStatus status = RelayHeaderStatus::NeedMore;
    std::size_t needed = kRelayMagicSize;  // header bytes this frame needs in all (4 while unknown)
    RelayFrameHeader header;
};

std::size_t relay_header_size(RelayFrameKind kind);
std::uint32_t relay_length_limit(RelayFrameKind kind);

// Reads a frame header from the start of `bytes`; bytes after the header are not looked at.
RelayHeaderRead read_relay_frame_header(protocol::ByteView bytes);

// Writes the header for `kind` into `out` (at least relay_header_size(kind) bytes); returns its
// size. Regions carry all six values, full frames the first two, input frames none.
std::size_t write_relay_frame_header(std::uint8_t* out, RelayFrameKind kind, std::uint32_t length,
                                     const std::uint16_t values[6]);

}  // namespace kelu::net
