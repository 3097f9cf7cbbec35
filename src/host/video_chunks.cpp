/*
 * Cuts an encoded frame into chunks that each carry a full header. make_chunk_header builds the
 * part common to the frame, and split_frame copies it in front of each slice and fills in index
 * and count.
 */
#include "host/video_chunks.h"

#include <algorithm>
#include <cstring>

namespace kelu::host {

using protocol::write_le16;

ChunkHeader make_chunk_header(std::uint8_t frame_number, std::uint32_t frame_size,
                              std::uint16_t width, std::uint16_t height) {
    ChunkHeader h{};
    protocol::write_video_chunk_header(h.data(), frame_number, 0, 0, frame_size, width, height);
    return h;
}

std::vector<protocol::Bytes> split_frame(const ChunkHeader& header, protocol::ByteView data,
                                         std::size_t max_payload) {
    std::vector<protocol::Bytes> pieces;
    if (data.empty()) return pieces;
    // At least one data byte per chunk, so the division below never has a zero divisor.
    const std::size_t piece = max_payload > kChunkHeaderSize ? max_payload - kChunkHeaderSize : 1;
    // Rounds up: 2500 bytes in pieces of 1000 give 3 chunks, the last with 500.
    const std::size_t count = (data.size() + piece - 1) / piece;
    if (count > 0xFFFF) return pieces;  // truncating the count would silently lose the tail
    pieces.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t begin = i * piece;
        const std::size_t len = std::min(piece, data.size() - begin);
        protocol::Bytes& out = pieces[i];
        out.resize(kChunkHeaderSize + len);
        std::memcpy(out.data(), header.data(), kChunkHeaderSize);
        // Index and count go in after the header copy, which would overwrite them. The limit on
        // count above makes both casts lossless.
        write_le16(&out[2], static_cast<std::uint16_t>(i));
        write_le16(&out[4], static_cast<std::uint16_t>(count));
        std::memcpy(out.data() + kChunkHeaderSize, data.data() + begin, len);
    }
    return pieces;
}

}  // namespace kelu::host
