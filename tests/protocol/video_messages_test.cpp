/*
 * Checks the messages that carry one changed region of a picture, along with the receiver's report
 * and the stream state. Regions are cut into chunks, read back one by one and joined, so placement
 * and data are both compared with what went in. The refusal cases start from a chunk that holds
 * and spoil it in one place. Tests and helpers live inside the protocol namespace and need no
 * qualified names.
 */
#include "protocol/video_messages.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kelu::protocol {
namespace {

// Places a region in a 1280 x 720 picture, with base 7 and not as a key. Tests that need another
// base or a key spell out the placement themselves.
RegionPlacement region(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    return {7, false, 1280, 720, x, y, w, h};
}

// Copies each view into its own Bytes, so that the chunks can be kept after the callback has
// returned. Returning true asks for the next one.
std::vector<Bytes> chunks_of(ByteView jpeg, const RegionPlacement& place, std::uint8_t number) {
    std::vector<Bytes> out;
    for_each_region_chunk(jpeg, place, number, [&](ByteView c) {
        out.emplace_back(c.begin(), c.end());
        return true;
    });
    return out;
}

TEST(VideoMessages, RegionChunksCarryThePlacementAndTheData) {
    Bytes jpeg(2000);
    // The bytes count up and wrap after 255. 876 is not a multiple of 256, so each chunk starts at
    // a different value and a wrong order would show.
    std::iota(jpeg.begin(), jpeg.end(), 0);
    const RegionPlacement place = region(100, 50, 300, 200);
    const std::vector<Bytes> chunks = chunks_of(jpeg, place, 42);
    // 876 data bytes a chunk: 876 + 876 + 248, each payload at most 900 bytes.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), kVideoChunkSize);
    EXPECT_EQ(chunks[2].size(), kRegionChunkHeaderSize + 248);
    Bytes joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto r = read_region_chunk(chunks[i]);
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->chunk.frame_number, 42);
        EXPECT_EQ(r->chunk.chunk_index, i);
        EXPECT_EQ(r->chunk.chunk_count, 3);
        EXPECT_EQ(r->chunk.frame_size, 2000u);
        EXPECT_EQ(r->place, place);
        joined.insert(joined.end(), r->chunk.data.begin(), r->chunk.data.end());
    }
    EXPECT_EQ(joined, jpeg);
    // The first 16 bytes read as a VideoChunk header of the region's JPEG, base and flags in
    // the bytes a VideoChunk keeps zero.
    EXPECT_EQ(chunks[0][0], kVideoChunkFormat);
    EXPECT_EQ(chunks[0][6], 7);
    EXPECT_EQ(chunks[0][7], 0);
    // Bytes 12 to 15 hold the region's own size, where a VideoChunk has the size of its frame. The
    // placement follows from byte 16: the full width and height, then x and y.
    EXPECT_EQ(read_le16(&chunks[0][12]), 300);
    EXPECT_EQ(read_le16(&chunks[0][16]), 1280);
    EXPECT_EQ(read_le16(&chunks[0][22]), 50);

    // A key has to cover the whole picture, so it starts at 0, 0 and is as large as the full size.
    // The case list of the next test has one that does not.
    const RegionPlacement key{8, true, 1280, 720, 0, 0, 1280, 720};
    const auto k = read_region_chunk(chunks_of(jpeg, key, 1).front());
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->place.key);
    EXPECT_EQ(chunks_of(jpeg, key, 1).front()[7], kRegionFlagKey);
}

TEST(VideoMessages, RegionChunksThatDoNotHoldAreDropped) {
    const Bytes jpeg(100, 0xAB);
    // Builds a fresh chunk, index 0 of 1, and lets the case change one field, so that the refusal
    // can be put down to that field.
    const auto with = [&](auto change) {
        Bytes c = chunks_of(jpeg, region(10, 10, 20, 20), 1).front();
        change(c);
        return c;
    };
    struct Case {
        const char* name;
        Bytes payload;
    };
    const std::vector<Case> cases = {
        {"header only", Bytes(kRegionChunkHeaderSize, 0)},
        {"format 2", with([](Bytes& c) { c[0] = 2; })},
        {"count 0", with([](Bytes& c) { write_le16(&c[4], 0); })},
        {"index past count", with([](Bytes& c) { write_le16(&c[2], 1); })},
        {"count not what the size needs", with([](Bytes& c) { write_le16(&c[4], 2); })},
        {"size 0", with([](Bytes& c) { write_le32(&c[8], 0); })},
        {"empty region", with([](Bytes& c) { write_le16(&c[12], 0); })},
        {"full size 0", with([](Bytes& c) { write_le16(&c[18], 0); })},
        {"region past the right edge", with([](Bytes& c) { write_le16(&c[20], 1270); })},
        {"region past the bottom", with([](Bytes& c) { write_le16(&c[22], 701); })},
        {"key that is not the whole picture", with([](Bytes& c) { c[7] = kRegionFlagKey; })},
        {"more data than a chunk holds",
         [&] {
             // 900 bytes need two chunks, so the first is full with 876. One more byte makes 877,
             // more than a chunk may hold.
             Bytes c = chunks_of(Bytes(900, 1), region(0, 0, 8, 8), 1).front();
             c.push_back(0);
             return c;
         }()},
    };
    // The edge cases go by position plus size: 1270 + 20 = 1290 is past 1280, and 701 + 20 = 721
    // is one row past 720.
    for (const Case& k : cases) EXPECT_FALSE(read_region_chunk(k.payload)) << k.name;
    // The edge itself is inside.
    EXPECT_TRUE(read_region_chunk(chunks_of(jpeg, region(1260, 700, 20, 20), 1).front()));
}

TEST(VideoMessages, ReportAndStreamStateRoundTrip) {
    // The byte count is close to the top of 32 bits, so a field that was narrower or signed would
    // not give it back.
    const VideoReport report{0xFFFFFFF0u, 200, kReportFlagNeedKey, 143, 250000};
    const Bytes bytes = build_video_report(report);
    ASSERT_EQ(bytes.size(), kVideoReportSize);
    const auto back = read_video_report(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes_received, 0xFFFFFFF0u);
    EXPECT_EQ(back->newest, 200);
    EXPECT_TRUE(back->need_key());
    EXPECT_EQ(back->pictures_per_10s, 143);
    EXPECT_EQ(back->arrival_rate, 250000u);
    EXPECT_FALSE(read_video_report(ByteView(bytes).first(11)));

    const StreamState state{45, 85, 1};
    EXPECT_EQ(read_stream_state(build_stream_state(state)), state);
    // The three refusals are a payload cut to three bytes, a 0 in the first field, and 101 in the
    // second, which may not go above 100.
    EXPECT_FALSE(read_stream_state(Bytes{45, 85, 1}));
    EXPECT_FALSE(read_stream_state(Bytes{0, 85, 1, 0}));
    EXPECT_FALSE(read_stream_state(Bytes{45, 101, 1, 0}));
}

}  // namespace
}  // namespace kelu::protocol
