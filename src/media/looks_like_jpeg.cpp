/*
 * Checks JPEG data by its markers alone, without decoding a pixel. One check looks only at the two
 * ends of the data, while the size reader walks the header segments up to the frame header. The
 * last function accepts data only when that size equals the announced one, so a picture whose
 * header cannot be read counts as a mismatch.
 */
#include "media/jpeg_decode.h"

#include "media/picture.h"

namespace kelu::media {

bool looks_like_jpeg(protocol::ByteView d) {
    const std::size_t n = d.size();
    return n > 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF && d[n - 2] == 0xFF &&
           d[n - 1] == 0xD9;
}

std::optional<JpegSize> jpeg_size(protocol::ByteView d) {
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    while (at + 1 < d.size()) {
        if (d[at] != 0xFF) return std::nullopt;
        const std::uint8_t marker = d[at + 1];
        if (marker == 0xFF) {  // fill byte before a marker
            ++at;
            continue;
        }
        at += 2;
        // Markers without a length: restart markers, TEM.
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame header before
        if (at + 2 > d.size()) return std::nullopt;
        // Big-endian, and the count includes its own two bytes: 00 11 means 17, so the next marker
        // starts at at + 17.
        const std::size_t length = std::size_t{d[at]} << 8 | d[at + 1];
        if (length < 2 || at + length > d.size()) return std::nullopt;
        // Start of frame: every C0..CF except DHT (C4), JPG (C8) and DAC (CC).
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                           marker != 0xCC;
        if (frame) {
            // Length (2), precision (1), height (2) and width (2) make seven bytes, up to d[at +
            // 6], the last one read here.
            if (length < 7) return std::nullopt;
            const std::uint32_t height = std::uint32_t{d[at + 3]} << 8 | d[at + 4];
            const std::uint32_t width = std::uint32_t{d[at + 5]} << 8 | d[at + 6];
            return JpegSize{width, height};
        }
        at += length;
    }
    return std::nullopt;
}

bool jpeg_matches_announced_size(protocol::ByteView data, std::uint32_t width,
                                 std::uint32_t height) {
    if (!plausible_screen_size(width, height)) return false;
    const auto size = jpeg_size(data);
    return size && size->width == width && size->height == height;
}

}  // namespace kelu::media
