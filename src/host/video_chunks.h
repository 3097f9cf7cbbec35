// Cutting one encoded frame into datagram-sized video chunks. Each chunk payload is a 16-byte
// chunk header followed by a piece of the frame:
//   0 format (3) | 1 frame number | 2..3 chunk index | 4..5 chunk count | 6..7 zero
//   8..11 frame size | 12..13 width | 14..15 height      (little-endian)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/bytes.h"

namespace kelu::host {

inline constexpr std::size_t kChunkHeaderSize = 16;
inline constexpr std::size_t kMaxChunkPayload = 900;
inline constexpr std::uint8_t kChunkFormat = 3;

using ChunkHeader = std::array<std::uint8_t, kChunkHeaderSize>;

// Header shared by every chunk of a frame (index and count are filled per chunk).
ChunkHeader make_chunk_header(std::uint8_t frame_number, std::uint32_t frame_size,
                              std::uint16_t width, std::uint16_t height);

// Chunk payloads of at most `max_payload` bytes in index order. Empty data gives none, and so
// does data needing more than 65535 chunks (the count would not fit its field).
std::vector<protocol::Bytes> split_frame(const ChunkHeader& header, protocol::ByteView data,
                                         std::size_t max_payload = kMaxChunkPayload);

}  // namespace kelu::host
