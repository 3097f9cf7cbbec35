/*
 * Checks how an encoded frame is cut into pieces that each carry a 16-byte header.
 * make_chunk_header fills the part shared by the whole frame, and split_frame copies it into each
 * piece and adds that piece's index and the piece count. The tests pin the byte layout, the piece
 * sizes and the limits of the count field, and join the pieces again to show that no byte is lost
 * or moved.
 */
#include <gtest/gtest.h>

#include "host/video_chunks.h"

using namespace kelu::host;
using kelu::protocol::Bytes;
using kelu::protocol::read_le16;
using kelu::protocol::read_le32;

namespace {
// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 but byte 256 is
// 1. Swapped or repeated pieces therefore show up when the data is joined.
Bytes counting_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}
}  // namespace

TEST(SplitFrame, HeaderLayout) {
    // Index and count, bytes 2 to 5, stay zero until split_frame sets them. Numbers are
    // little-endian: 960 is 0x03C0 and is stored as C0 03.
    const ChunkHeader h = make_chunk_header(0xAB, 0x01020304, 960, 540);
    const ChunkHeader expected = {3,    0xAB, 0,    0,    0,    0,    0,    0,
                                  0x04, 0x03, 0x02, 0x01, 0xC0, 0x03, 0x1C, 0x02};
    EXPECT_EQ(h, expected);
}

TEST(SplitFrame, CutsIntoPiecesOf884DataBytes) {
    struct Case {
        std::size_t length, count, last;
    };
    // A full piece is 16 + 884 = 900 bytes. 100000 bytes fill 113 pieces (99892 bytes) and leave
    // 108 for the last; 884 bytes fit exactly and must not produce an empty second piece.
    for (const Case& c : {Case{1000, 2, 116}, Case{884, 1, 884}, Case{885, 2, 1},
                          Case{100000, 114, 108}, Case{1, 1, 1}}) {
        SCOPED_TRACE(c.length);
        const Bytes data = counting_bytes(c.length);
        const ChunkHeader h = make_chunk_header(7, std::uint32_t(c.length), 1280, 720);
        const auto pieces = split_frame(h, data);
        ASSERT_EQ(pieces.size(), c.count);
        Bytes joined;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const Bytes& p = pieces[i];
            ASSERT_LE(p.size(), 900u);
            EXPECT_EQ(p.size(), 16 + (i + 1 == c.count ? c.last : 884));
            EXPECT_EQ(read_le16(&p[2]), i);
            EXPECT_EQ(read_le16(&p[4]), c.count);
            EXPECT_EQ(read_le32(&p[8]), c.length);
            // everything but index and count is the frame's shared header
            EXPECT_TRUE(std::equal(h.begin(), h.begin() + 2, p.begin()));
            EXPECT_TRUE(std::equal(h.begin() + 6, h.end(), p.begin() + 6));
            joined.insert(joined.end(), p.begin() + 16, p.end());
        }
        EXPECT_EQ(joined, data);
    }
}

TEST(SplitFrame, EdgeSizes) {
    const ChunkHeader h = make_chunk_header(0, 10, 1, 1);
    EXPECT_TRUE(split_frame(h, Bytes{}).empty());
    // A maximum at or below the header size still moves one byte per piece.
    const auto tiny = split_frame(h, counting_bytes(10), 16);
    ASSERT_EQ(tiny.size(), 10u);
    EXPECT_EQ(tiny[9].size(), 17u);
    // 65535 pieces fit the count field, 65536 do not: nothing rather than a truncated frame.
    EXPECT_EQ(split_frame(h, counting_bytes(65535), 17).size(), 65535u);
    // With a maximum of 17 each piece carries one data byte, so the data length equals the piece
    // count. The length of 10 in the header plays no part in these two checks.
    EXPECT_TRUE(split_frame(h, counting_bytes(65536), 17).empty());
}
