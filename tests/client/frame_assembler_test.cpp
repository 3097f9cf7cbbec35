#include <gtest/gtest.h>

#include <vector>

#include "client/frame_assembler.h"
#include "media/jpeg_decode.h"
#include "host/video_chunks.h"

using kelu::media::looks_like_jpeg;
using namespace kelu::client;
using kelu::host::make_chunk_header;
using kelu::host::split_frame;
using kelu::protocol::Bytes;
using kelu::protocol::ByteView;
using std::chrono::milliseconds;

namespace {

// Stands in for the JPEG decoder (the platform one is exercised in the Windows test): it
// records what the assembler handed over and reports the size the picture's header announces
// (or, when set, a size of its own).
struct Recorder {
    static inline std::vector<Bytes> seen;
    static inline bool succeed = true;
    static inline std::uint32_t decoded_width = 0;  // 0: as the header says
    static bool decode(ByteView jpeg, DecodedFrame& out) {
        seen.emplace_back(jpeg.begin(), jpeg.end());
        const auto size = kelu::media::jpeg_size(jpeg);
        out.width = decoded_width != 0 ? decoded_width : size ? size->width : 0;
        out.height = size ? size->height : 0;
        return succeed;
    }
};

// JPEG-looking bytes: SOI marker, a frame header announcing width x height, a body, EOI marker.
Bytes fake_jpeg(std::size_t n, std::uint8_t salt, std::uint16_t width = 640,
                std::uint16_t height = 480) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + salt);
    const std::uint8_t head[] = {0xFF,
                                 0xD8,
                                 0xFF,
                                 0xC0,
                                 0x00,
                                 0x11,
                                 0x08,
                                 static_cast<std::uint8_t>(height >> 8),
                                 static_cast<std::uint8_t>(height),
                                 static_cast<std::uint8_t>(width >> 8),
                                 static_cast<std::uint8_t>(width)};
    std::copy(std::begin(head), std::end(head), b.begin());
    b[n - 2] = 0xFF;
    b[n - 1] = 0xD9;
    return b;
}

std::vector<Bytes> chunks_of(const Bytes& jpeg, std::uint8_t frame_id) {
    return split_frame(make_chunk_header(frame_id, std::uint32_t(jpeg.size()), 640, 480), jpeg);
}

class Assembler : public testing::Test {
protected:
    void SetUp() override {
        Recorder::seen.clear();
        Recorder::succeed = true;
        Recorder::decoded_width = 0;
    }
    FrameAssembler assembler{&Recorder::decode};
    DecodedFrame out;
    FrameAssembler::Clock::time_point t0 = FrameAssembler::Clock::now();
};

}  // namespace

TEST_F(Assembler, InOrderAndReverseOrderBothComplete) {
    for (bool reverse : {false, true}) {
        Recorder::seen.clear();
        const Bytes jpeg = fake_jpeg(3000, reverse ? 9 : 3);
        auto pieces = chunks_of(jpeg, 5);
        ASSERT_EQ(pieces.size(), 4u);
        if (reverse) std::reverse(pieces.begin(), pieces.end());
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            EXPECT_FALSE(assembler.add_chunk(pieces[i], out, t0));
        }
        EXPECT_EQ(assembler.received_count(), 3);
        EXPECT_TRUE(assembler.add_chunk(pieces.back(), out, t0));
        ASSERT_EQ(Recorder::seen.size(), 1u);
        EXPECT_EQ(Recorder::seen[0], jpeg);
        EXPECT_EQ(assembler.received_count(), 0);  // idle again
        EXPECT_EQ(assembler.expected_count(), 0);
    }
}

TEST_F(Assembler, DuplicateNeitherCountsNorReplaces) {
    const Bytes jpeg = fake_jpeg(2000, 1);
    auto pieces = chunks_of(jpeg, 1);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_FALSE(assembler.add_chunk(pieces[0], out, t0));
    Bytes forged = pieces[0];
    forged[20] ^= 0x55;
    EXPECT_FALSE(assembler.add_chunk(forged, out, t0));
    EXPECT_EQ(assembler.received_count(), 1);
    EXPECT_FALSE(assembler.add_chunk(pieces[1], out, t0));
    EXPECT_TRUE(assembler.add_chunk(pieces[2], out, t0));
    ASSERT_EQ(Recorder::seen.size(), 1u);
    EXPECT_EQ(Recorder::seen[0], jpeg);
}

TEST_F(Assembler, ANewFrameAbandonsTheUnfinishedOne) {
    const auto old_frame = chunks_of(fake_jpeg(2000, 1), 7);
    const Bytes next_jpeg = fake_jpeg(2000, 2);
    const auto next_frame = chunks_of(next_jpeg, 8);
    EXPECT_FALSE(assembler.add_chunk(old_frame[0], out, t0));
    EXPECT_FALSE(assembler.add_chunk(old_frame[1], out, t0));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(assembler.add_chunk(next_frame[i], out, t0), i == 2);
    }
    EXPECT_FALSE(assembler.add_chunk(old_frame[2], out, t0));  // late piece of frame 7
    ASSERT_EQ(Recorder::seen.size(), 1u);
    EXPECT_EQ(Recorder::seen[0], next_jpeg);
    EXPECT_EQ(assembler.received_count(), 1);  // frame 7 started over with that late piece
}

TEST_F(Assembler, SameFrameNumberWithOtherCountOrSizeRestarts) {
    const auto a = chunks_of(fake_jpeg(2000, 1), 3);
    const Bytes b_jpeg = fake_jpeg(1000, 2);
    const auto b = chunks_of(b_jpeg, 3);  // same number, 2 chunks instead of 3
    EXPECT_FALSE(assembler.add_chunk(a[0], out, t0));
    EXPECT_FALSE(assembler.add_chunk(a[1], out, t0));
    EXPECT_FALSE(assembler.add_chunk(b[0], out, t0));
    EXPECT_EQ(assembler.received_count(), 1);
    EXPECT_TRUE(assembler.add_chunk(b[1], out, t0));
    EXPECT_EQ(Recorder::seen.back(), b_jpeg);
}

TEST_F(Assembler, PartialFramesExpireAfter120ms) {
    const Bytes jpeg = fake_jpeg(2000, 4);
    const auto pieces = chunks_of(jpeg, 2);
    EXPECT_FALSE(assembler.add_chunk(pieces[0], out, t0));
    assembler.drop_if_stale(t0 + milliseconds(120));  // not older than 120 ms yet
    EXPECT_EQ(assembler.received_count(), 1);
    assembler.drop_if_stale(t0 + milliseconds(121));
    EXPECT_EQ(assembler.received_count(), 0);

    // The same through add_chunk: a chunk arriving too late starts the frame afresh.
    EXPECT_FALSE(assembler.add_chunk(pieces[0], out, t0));
    EXPECT_FALSE(assembler.add_chunk(pieces[1], out, t0 + milliseconds(121)));
    EXPECT_EQ(assembler.received_count(), 1);
    EXPECT_FALSE(assembler.add_chunk(pieces[2], out, t0 + milliseconds(130)));
    EXPECT_TRUE(assembler.add_chunk(pieces[0], out, t0 + milliseconds(140)));
    EXPECT_EQ(Recorder::seen.back(), jpeg);
}

TEST_F(Assembler, SizeMismatchBadMarkersAndDecodeFailureDropTheFrame) {
    // Announced 2000 bytes, but the last piece is short by one.
    auto pieces = chunks_of(fake_jpeg(2000, 5), 1);
    pieces[2].pop_back();
    for (const Bytes& p : pieces) EXPECT_FALSE(assembler.add_chunk(p, out, t0));
    EXPECT_TRUE(Recorder::seen.empty());
    EXPECT_EQ(assembler.received_count(), 0);

    Bytes not_jpeg = fake_jpeg(1500, 6);
    not_jpeg.back() = 0x00;  // no end marker
    for (const Bytes& p : chunks_of(not_jpeg, 2)) EXPECT_FALSE(assembler.add_chunk(p, out, t0));
    EXPECT_TRUE(Recorder::seen.empty());
    EXPECT_EQ(assembler.received_count(), 0);

    Recorder::succeed = false;
    for (const Bytes& p : chunks_of(fake_jpeg(1500, 7), 3)) {
        EXPECT_FALSE(assembler.add_chunk(p, out, t0));
    }
    EXPECT_EQ(Recorder::seen.size(), 1u);
    EXPECT_EQ(assembler.received_count(), 0);
}

TEST_F(Assembler, APictureOfAnotherSizeThanAnnouncedIsNeverKept) {
    // A small frame whose own header announces a giant picture is not even decoded, and
    // neither is one whose header is missing.
    for (const Bytes& jpeg : {fake_jpeg(1500, 1, 16384, 16384), fake_jpeg(1500, 2, 641, 480)}) {
        for (const Bytes& p : chunks_of(jpeg, 4)) EXPECT_FALSE(assembler.add_chunk(p, out, t0));
    }
    Bytes headless = fake_jpeg(1500, 3);
    headless[3] = 0xE0;  // an APP0 segment instead of the frame header
    for (const Bytes& p : chunks_of(headless, 5)) EXPECT_FALSE(assembler.add_chunk(p, out, t0));
    EXPECT_TRUE(Recorder::seen.empty());
    // A decoder that comes back with another size than announced: the picture is dropped.
    Recorder::decoded_width = 320;
    for (const Bytes& p : chunks_of(fake_jpeg(1500, 4), 6)) {
        EXPECT_FALSE(assembler.add_chunk(p, out, t0));
    }
    EXPECT_EQ(Recorder::seen.size(), 1u);
    Recorder::decoded_width = 0;
    const auto good = chunks_of(fake_jpeg(1500, 5), 7);
    EXPECT_FALSE(assembler.add_chunk(good[0], out, t0));
    EXPECT_TRUE(assembler.add_chunk(good[1], out, t0));
    EXPECT_EQ(out.width, 640u);
}

TEST_F(Assembler, MalformedChunksAreRefusedWithoutSideEffects) {
    const auto pieces = chunks_of(fake_jpeg(2000, 8), 4);
    EXPECT_FALSE(assembler.add_chunk(pieces[0], out, t0));
    auto with = [&](std::size_t offset, std::uint8_t value) {
        Bytes b = pieces[1];
        b[offset] = value;
        return b;
    };
    Bytes format2 = with(0, 2);
    Bytes count0 = with(4, 0);
    count0[5] = 0;
    Bytes size0 = pieces[1];
    std::fill(size0.begin() + 8, size0.begin() + 12, 0);
    Bytes index_high = with(2, 3);  // index 3 of 3
    const Bytes short_one(pieces[1].begin(), pieces[1].begin() + 15);
    // The layout bounds the rest: more data than a chunk carries, a count the size does not
    // need, a frame larger than any receiver takes.
    Bytes long_data = pieces[1];
    long_data.push_back(0);
    Bytes count_high = with(4, 200);
    Bytes giant = pieces[1];
    giant[11] = 0x7F;  // 2 GiB
    for (const Bytes& bad :
         {format2, count0, size0, index_high, short_one, long_data, count_high, giant}) {
        EXPECT_FALSE(assembler.add_chunk(bad, out, t0));
        EXPECT_EQ(assembler.received_count(), 1);
        EXPECT_EQ(assembler.expected_count(), 3);
    }
    EXPECT_FALSE(assembler.add_chunk(pieces[1], out, t0));
    EXPECT_TRUE(assembler.add_chunk(pieces[2], out, t0));
}

TEST_F(Assembler, ResetForgetsTheFrameInProgress) {
    const Bytes jpeg = fake_jpeg(2000, 9);
    const auto pieces = chunks_of(jpeg, 6);
    EXPECT_FALSE(assembler.add_chunk(pieces[0], out, t0));
    EXPECT_FALSE(assembler.add_chunk(pieces[1], out, t0));
    assembler.reset();
    EXPECT_EQ(assembler.received_count(), 0);
    EXPECT_FALSE(assembler.add_chunk(pieces[2], out, t0));
    EXPECT_FALSE(assembler.add_chunk(pieces[0], out, t0));
    EXPECT_TRUE(assembler.add_chunk(pieces[1], out, t0));
    EXPECT_EQ(Recorder::seen.back(), jpeg);
}

TEST(LooksLikeJpeg, MarkerRules) {
    struct Case {
        Bytes bytes;
        bool ok;
    };
    const Case cases[] = {
        {{0xFF, 0xD8, 0xFF}, false},
        {{0xFF, 0xD8, 0xFF, 0xD9}, true},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0xFF, 0xD9}, true},
        {{0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xD9, 0x00}, false},  // a byte after the end marker
        {{0xFF, 0xD8, 0xFE, 0xE0, 0xFF, 0xD9}, false},
        {{0x89, 'P', 'N', 'G', 0xFF, 0xD9}, false},
        {{}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(looks_like_jpeg(c.bytes), c.ok);
}

// With repair on, the chunks a frame misses are asked for once the burst has gone quiet, again
// after a pause, and their late arrival completes the frame well past the 120 ms limit.
TEST_F(Assembler, RepairAsksForTheMissingChunksAndTheirCopiesComplete) {
    assembler.set_repair(true);
    const Bytes jpeg = fake_jpeg(5000, 3);  // six chunks
    const auto pieces = chunks_of(jpeg, 9);
    ASSERT_EQ(pieces.size(), 6u);
    for (std::size_t i : {0, 2, 3, 4})
        EXPECT_FALSE(assembler.add_chunk(pieces[i], out, t0 + milliseconds(i)));

    std::uint8_t frame = 0;
    std::vector<std::uint16_t> missing;
    // Not while chunks still come, nor with repair off.
    EXPECT_FALSE(assembler.take_repair_request(t0 + milliseconds(10), frame, missing, 64));
    ASSERT_TRUE(assembler.take_repair_request(t0 + milliseconds(30), frame, missing, 64));
    EXPECT_EQ(frame, 9);
    EXPECT_EQ(missing, (std::vector<std::uint16_t>{1, 5}));  // a lost last chunk is asked for too
    // The next request waits for the retry pause; `max` caps the list.
    EXPECT_FALSE(assembler.take_repair_request(t0 + milliseconds(50), frame, missing, 64));
    ASSERT_TRUE(assembler.take_repair_request(t0 + milliseconds(100), frame, missing, 1));
    EXPECT_EQ(missing, (std::vector<std::uint16_t>{1}));

    // A late chunk of an older frame (a copy already replaced) leaves this one alone.
    const auto older = chunks_of(fake_jpeg(5000, 4), 8);
    EXPECT_FALSE(assembler.add_chunk(older[0], out, t0 + milliseconds(200)));
    EXPECT_EQ(assembler.received_count(), 4);

    EXPECT_FALSE(assembler.add_chunk(pieces[5], out, t0 + milliseconds(400)));
    EXPECT_TRUE(assembler.add_chunk(pieces[1], out, t0 + milliseconds(450)));
    ASSERT_EQ(Recorder::seen.size(), 1u);
    EXPECT_EQ(Recorder::seen[0], jpeg);
    EXPECT_FALSE(assembler.take_repair_request(t0 + milliseconds(600), frame, missing, 64));
}

TEST_F(Assembler, RepairGivesUpAfterASecondAndStaysOffUnlessAsked) {
    const auto pieces = chunks_of(fake_jpeg(3000, 5), 250);
    std::uint8_t frame = 0;
    std::vector<std::uint16_t> missing;
    // Off: no request, and the 120 ms limit holds.
    assembler.add_chunk(pieces[0], out, t0);
    EXPECT_FALSE(assembler.take_repair_request(t0 + milliseconds(50), frame, missing, 64));
    assembler.drop_if_stale(t0 + milliseconds(121));
    EXPECT_EQ(assembler.received_count(), 0);

    assembler.set_repair(true);
    assembler.add_chunk(pieces[0], out, t0);
    assembler.drop_if_stale(t0 + milliseconds(900));
    EXPECT_EQ(assembler.received_count(), 1);
    assembler.drop_if_stale(t0 + milliseconds(1001));
    EXPECT_EQ(assembler.received_count(), 0);

    // Frame numbers wrap: 2 follows 250, so its chunks replace the frame in progress.
    assembler.add_chunk(pieces[0], out, t0 + milliseconds(1100));
    const auto next = chunks_of(fake_jpeg(3000, 6), 2);
    assembler.add_chunk(next[0], out, t0 + milliseconds(1110));
    ASSERT_TRUE(assembler.take_repair_request(t0 + milliseconds(1200), frame, missing, 64));
    EXPECT_EQ(frame, 2);
}

// A loop that sleeps until next_due() and nothing else makes every repair request and drops
// the frame at its age limit, and never wakes for nothing.
TEST_F(Assembler, NextDueWakesALoopForEachRequestAndTheDrop) {
    const auto pieces = chunks_of(fake_jpeg(5000, 7), 11);
    EXPECT_FALSE(assembler.next_due());  // no frame in progress
    for (const bool repair : {false, true}) {
        SCOPED_TRACE(repair ? "repair on" : "repair off");
        assembler.reset();
        assembler.set_repair(repair);
        for (std::size_t i : {0, 2, 3}) assembler.add_chunk(pieces[i], out, t0 + milliseconds(i));
        std::uint8_t frame = 0;
        std::vector<std::uint16_t> missing;
        std::vector<long> requests;
        auto last = t0;
        int wakes = 0;
        while (const auto due = assembler.next_due()) {
            ASSERT_LT(++wakes, 50);
            ASSERT_GE(*due, last);
            last = *due;
            const bool asked = assembler.take_repair_request(*due, frame, missing, 64);
            if (asked)
                requests.push_back(
                    static_cast<long>(std::chrono::duration_cast<milliseconds>(*due - t0).count()));
            const std::uint16_t before = assembler.received_count();
            assembler.drop_if_stale(*due);
            EXPECT_TRUE(asked || assembler.received_count() != before) << "woken for nothing";
        }
        if (repair) {
            // 15 ms after the last chunk, then every 60 ms, eight in all; dropped after 1 s.
            EXPECT_EQ(requests, (std::vector<long>{18, 78, 138, 198, 258, 318, 378, 438}));
            EXPECT_GT(last - t0, milliseconds(1000));
        } else {
            EXPECT_TRUE(requests.empty());
            EXPECT_GT(last - t0, milliseconds(120));
            EXPECT_LT(last - t0, milliseconds(121));
        }
    }
}

TEST_F(Assembler, ForDecodingElsewhereTheJoinedPictureIsHandedOverUndecoded) {
    std::vector<std::uint8_t> held;
    std::uint16_t w = 0, h = 0;
    for (std::uint8_t salt : {4, 5}) {  // the second frame reuses the buffer handed back
        const Bytes jpeg = fake_jpeg(2500, salt);
        const auto pieces = chunks_of(jpeg, salt);
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            EXPECT_FALSE(assembler.add_chunk_jpeg(pieces[i], held, w, h, t0));
        ASSERT_TRUE(assembler.add_chunk_jpeg(pieces.back(), held, w, h, t0));
        EXPECT_EQ(Bytes(held.begin(), held.end()), jpeg);
        EXPECT_EQ(w, 640);
        EXPECT_EQ(h, 480);
    }
    EXPECT_TRUE(Recorder::seen.empty());  // nothing decoded here
    // A picture whose header announces another size than its chunks is not handed over.
    const auto lying = chunks_of(fake_jpeg(1500, 6, 800, 600), 9);
    bool handed = false;
    for (const auto& piece : lying) handed |= assembler.add_chunk_jpeg(piece, held, w, h, t0);
    EXPECT_FALSE(handed);
}

namespace {

std::vector<Bytes> region_chunks_of(const Bytes& jpeg, std::uint8_t frame_id,
                                    const kelu::protocol::RegionPlacement& place) {
    std::vector<Bytes> out;
    kelu::protocol::for_each_region_chunk(jpeg, place, frame_id, [&](ByteView c) {
        out.emplace_back(c.begin(), c.end());
        return true;
    });
    return out;
}

}  // namespace

// Region chunks assemble like VideoChunks and hand over where the picture goes; a frame number
// whose chunks change kind starts over, and neither kind completes through the other's call.
TEST_F(Assembler, RegionChunksCompleteWithTheirPlacement) {
    FrameAssembler a(Recorder::decode);
    const kelu::protocol::RegionPlacement place{3, false, 640, 480, 40, 30, 200, 100};
    const Bytes jpeg = fake_jpeg(2000, 5, 200, 100);
    const auto chunks = region_chunks_of(jpeg, 9, place);
    ASSERT_EQ(chunks.size(), 3u);
    std::vector<std::uint8_t> out;
    kelu::protocol::RegionPlacement got;
    const auto now = FrameAssembler::Clock::now();
    EXPECT_FALSE(a.add_region_chunk_jpeg(chunks[2], out, got, now));
    EXPECT_FALSE(a.add_region_chunk_jpeg(chunks[0], out, got, now));
    // A VideoChunk under the same frame number is another picture: the region starts over.
    std::uint16_t w = 0, h = 0;
    EXPECT_FALSE(a.add_chunk_jpeg(chunks_of(fake_jpeg(2000, 6), 9)[0], out, w, h, now));
    EXPECT_EQ(a.received_count(), 1u);
    for (const Bytes& c : chunks) {
        if (a.add_region_chunk_jpeg(c, out, got, now)) break;
    }
    EXPECT_EQ(out, jpeg);
    EXPECT_EQ(got, place);
    EXPECT_EQ(a.received_count(), 0u);
    // A region whose JPEG announces another size than its chunks is not handed over.
    const auto wrong = region_chunks_of(fake_jpeg(500, 1, 100, 100), 10, place);
    EXPECT_FALSE(a.add_region_chunk_jpeg(wrong[0], out, got, now));
}
