// The LAN picture as regions, and the figures that let the host follow the link: the region
// chunk (host -> client), the client's delivery report and the host's stream state. Layouts in
// docs/lan_regions.md; readers never read past the payload and return nothing when it fails its
// acceptance rule.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "protocol/bytes.h"
#include "protocol/messages.h"

namespace kelu::protocol {

// The announcement (kHelloAckFlagRegions) and the client's request (kStreamFlagRegions) are
// with the other flags in protocol/messages.h.

// --- VideoRegionChunk (type 20) --------------------------------------------------------------
// The 16 bytes of a VideoChunk header (format 3, frame number, index, count, then byte 6 the
// base picture, byte 7 flags, JPEG size, the JPEG's width and height), then the full picture's
// width and height and the region's x and y. Frame numbers are shared with VideoChunk.
inline constexpr std::size_t kRegionChunkHeaderSize = 24;
inline constexpr std::size_t kRegionChunkData = kVideoChunkSize - kRegionChunkHeaderSize;  // 876
// Byte 7: the chunk's picture is a whole picture; it becomes base picture number byte 6.
inline constexpr std::uint8_t kRegionFlagKey = 0x01;

// Where a region picture goes. A key covers the whole picture (x = y = 0, its size the full
// size) and starts base picture `base`; any other region is pasted into base picture `base`.
struct RegionPlacement {
    std::uint8_t base = 0;
    bool key = false;
    std::uint16_t full_width = 0;
    std::uint16_t full_height = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;   // of the region's JPEG
    std::uint16_t height = 0;  // of the region's JPEG
    bool operator==(const RegionPlacement&) const = default;
};

struct RegionChunk {
    VideoChunk chunk;  // width and height: the region's JPEG
    RegionPlacement place;
};

std::size_t region_chunk_count(std::size_t jpeg_size);
void write_region_chunk_header(std::uint8_t* out, std::uint8_t frame_number,
                               std::uint16_t chunk_index, std::uint16_t chunk_count,
                               std::uint32_t jpeg_size, const RegionPlacement& place);
// Nothing unless the chunk header holds (as for VideoChunk, with 876 data bytes a chunk), the
// region is not empty and lies inside the full picture, and a key covers all of it.
[[nodiscard]] std::optional<RegionChunk> read_region_chunk(ByteView payload);

// Chunk payloads of one region picture in index order, handed one by one to `sink` from one
// reused buffer. Stops and returns false when `sink` does or the picture cannot be chunked.
template <typename Sink>
bool for_each_region_chunk(ByteView jpeg, const RegionPlacement& place, std::uint8_t frame_number,
                           Sink&& sink) {
    return for_each_chunk(
        jpeg, kRegionChunkHeaderSize,
        [&](std::uint8_t* out, std::uint16_t index, std::uint16_t count) {
            write_region_chunk_header(out, frame_number, index, count,
                                      static_cast<std::uint32_t>(jpeg.size()), place);
        },
        sink);
}

// --- VideoReport (type 21, client -> host) ----------------------------------------------------
// What arrived of the picture stream, sent by a client that set kStreamFlagRegions.
inline constexpr std::size_t kVideoReportSize = 12;
// Flags byte: the client holds no base picture for the regions it gets and needs a key.
inline constexpr std::uint8_t kReportFlagNeedKey = 0x01;
struct VideoReport {
    std::uint32_t bytes_received = 0;  // picture bytes (JPEG data) received this session, mod 2^32
    // LAN: the frame number of the newest chunk received; relay stream: the number of frames
    // read from the stream since it opened, mod 256.
    std::uint8_t newest = 0;
    std::uint8_t flags = 0;
    std::uint16_t pictures_per_10s = 0;  // pictures shown over the last second, times 10
    // LAN: bytes per second at which the recent pictures' chunks arrived, from the first to the
    // last of each (what the link carries, without the time reports take); 0: not known, and
    // always through the relay.
    std::uint32_t arrival_rate = 0;
    bool need_key() const { return (flags & kReportFlagNeedKey) != 0; }
};
Bytes build_video_report(const VideoReport& report);
// Nothing for a payload under 12 bytes; later bytes are ignored.
[[nodiscard]] std::optional<VideoReport> read_video_report(ByteView payload);

// --- StreamState (type 22, host -> client) -----------------------------------------------------
// The quality and scale the host encodes at now, for the viewer's link figure.
inline constexpr std::size_t kStreamStateSize = 4;
struct StreamState {
    std::uint8_t quality = 0;    // JPEG quality, 1..100
    std::uint8_t scale_pct = 0;  // picture width as a share of the width limit, 1..100
    std::uint8_t adapting = 0;   // 1: the host follows the link
    bool operator==(const StreamState&) const = default;
};
Bytes build_stream_state(const StreamState& state);
// Nothing for a payload under 4 bytes or quality or scale outside 1..100.
[[nodiscard]] std::optional<StreamState> read_stream_state(ByteView payload);

}  // namespace kelu::protocol
