// Cutting one encoded frame into datagram-sized video chunks. The chunk layout itself lives with
// the other messages (protocol/messages.h); this is the host's cut with a chosen chunk size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/messages.h"

namespace kelu::host {

inline constexpr std::size_t kChunkHeaderSize = protocol::kVideoChunkHeaderSize;
inline constexpr std::size_t kMaxChunkPayload = protocol::kVideoChunkSize;

using ChunkHeader = std::array<std::uint8_t, kChunkHeaderSize>;

// Header shared by every chunk of a frame (index and count are filled per chunk).
ChunkHeader make_chunk_header(std::uint8_t frame_number, std::uint32_t frame_size,
                              std::uint16_t width, std::uint16_t height);

// Chunk payloads of at most `max_payload` bytes in index order. Empty data gives none, and so
// does data needing more than 65535 chunks (the count would not fit its field).
std::vector<protocol::Bytes> split_frame(const ChunkHeader& header, protocol::ByteView data,
                                         std::size_t max_payload = kMaxChunkPayload);

}  // namespace kelu::host
