/*
 * Packs and unpacks the payloads of region chunks, delivery reports and stream states as fixed
 * little-endian layouts. A region chunk extends the VideoChunk header: shared helpers handle the
 * common fields, and the code here adds the base picture, the key flag and the placement. Readers
 * check the size before they read, and those for regions and stream states also refuse values out
 * of range.
 */
#include "protocol/video_messages.h"

namespace kelu::protocol {

std::size_t region_chunk_count(std::size_t jpeg_size) {
    return chunk_count_for(jpeg_size, kRegionChunkData);
}

// The caller provides at least 24 writable bytes at out; the JPEG data follows them in the
// payload.
void write_region_chunk_header(std::uint8_t* out, std::uint8_t frame_number,
                               std::uint16_t chunk_index, std::uint16_t chunk_count,
                               std::uint32_t jpeg_size, const RegionPlacement& place) {
    write_video_chunk_header(out, frame_number, chunk_index, chunk_count, jpeg_size, place.width,
                             place.height);
    // Bytes 6 and 7 lie within the first 16, so they are set after the shared header writer has
    // run and these values are the ones that stay.
    out[6] = place.base;
    out[7] = place.key ? kRegionFlagKey : 0;
    write_le16(out + 16, place.full_width);
    write_le16(out + 18, place.full_height);
    write_le16(out + 20, place.x);
    write_le16(out + 22, place.y);
}

std::optional<RegionChunk> read_region_chunk(ByteView payload) {
    // A header without data is refused as well: 24 bytes fail here, 25 go on to the field checks.
    if (payload.size() <= kRegionChunkHeaderSize || payload[0] != kVideoChunkFormat)
        return std::nullopt;
    const auto fields = read_chunk_fields(payload, kRegionChunkHeaderSize, kRegionChunkData);
    if (!fields) return std::nullopt;
    RegionChunk r{*fields, {}};
    const VideoChunk& c = r.chunk;
    RegionPlacement& p = r.place;
    p.base = payload[6];
    p.key = (payload[7] & kRegionFlagKey) != 0;
    p.full_width = read_le16(&payload[16]);
    p.full_height = read_le16(&payload[18]);
    p.x = read_le16(&payload[20]);
    p.y = read_le16(&payload[22]);
    p.width = c.width;
    p.height = c.height;
    // The sums are taken in 32 bits, so x = 65535 with width 2 gives 65537 and cannot pass as a
    // small position inside the picture.
    if (p.width == 0 || p.height == 0 || p.full_width == 0 || p.full_height == 0 ||
        std::uint32_t{p.x} + p.width > p.full_width ||
        std::uint32_t{p.y} + p.height > p.full_height)
        return std::nullopt;
    // A key starts a new base picture, so one that covers only a part would leave the rest of that
    // base undefined.
    if (p.key && (p.x != 0 || p.y != 0 || p.width != p.full_width || p.height != p.full_height))
        return std::nullopt;
    return r;
}

Bytes build_video_report(const VideoReport& report) {
    Bytes out(kVideoReportSize, 0);
    write_le32(out.data(), report.bytes_received);
    out[4] = report.newest;
    out[5] = report.flags;
    write_le16(out.data() + 6, report.pictures_per_10s);
    write_le32(out.data() + 8, report.arrival_rate);
    return out;
}

std::optional<VideoReport> read_video_report(ByteView payload) {
    if (payload.size() < kVideoReportSize) return std::nullopt;
    VideoReport r;
    r.bytes_received = read_le32(payload.data());
    r.newest = payload[4];
    r.flags = payload[5];
    r.pictures_per_10s = read_le16(payload.data() + 6);
    r.arrival_rate = read_le32(payload.data() + 8);
    return r;
}

// The last byte is a zero filler that the reader ignores. A default StreamState has quality and
// scale 0, which read_stream_state refuses, so both must be set before building.
Bytes build_stream_state(const StreamState& state) {
    return Bytes{state.quality, state.scale_pct, state.adapting, 0};
}

std::optional<StreamState> read_stream_state(ByteView payload) {
    if (payload.size() < kStreamStateSize) return std::nullopt;
    StreamState s{payload[0], payload[1], payload[2]};
    if (s.quality < 1 || s.quality > 100 || s.scale_pct < 1 || s.scale_pct > 100)
        return std::nullopt;
    return s;
}

}  // namespace kelu::protocol
