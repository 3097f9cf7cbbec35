/*
 * Checks the byte layout of the message payloads and the rules by which their readers accept or
 * refuse them. A typical test builds a payload, compares bytes at fixed offsets, then hands the
 * same bytes, or a copy that was cut or altered, to the matching reader. Going by raw offsets
 * matters: a builder and a reader changed together would still agree with each other, but not with
 * these numbers. The tests share two small helpers and no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/messages.h"

using namespace kelu::protocol;

namespace {
// Copies the first n bytes, to imitate a payload that arrived short. n must not exceed b.size(),
// because an iterator past the end is undefined behaviour.
Bytes cut(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + n); }
// Fills byte i with i * 7 + 1 modulo 256: 1, 8, 15 and so on. As 7 is odd the values repeat only
// after 256 bytes, and 884 is not a multiple of 256, so neighbouring chunks begin differently and
// a swapped or repeated chunk shows when the data is joined.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}
}  // namespace

// The sizes add up from the fields: 2 leading bytes, 12 per ID and 32 reserved. With two IDs that
// is 2 + 12 + 12 + 32 = 58, and with the single ID of an announcement 2 + 12 + 32 = 46.
TEST(Messages, IdentityPayloadLayouts) {
    const Bytes hello = build_hello("123-456-789", "987654321");
    ASSERT_EQ(hello.size(), 58u);
    EXPECT_EQ(hello[0], 2);
    EXPECT_EQ(hello[1], 1);
    // The dashes of the first ID are dropped, which leaves nine digits and three zeros. memcmp
    // over 12 bytes checks that padding too, where a string comparison would stop at the first
    // zero.
    EXPECT_EQ(std::memcmp(&hello[2], "123456789\0\0\0", 12), 0);
    EXPECT_EQ(std::memcmp(&hello[14], "987654321\0\0\0", 12), 0);
    for (std::size_t i = 26; i < 58; ++i) EXPECT_EQ(hello[i], 0) << i;
    // No target: twelve zero bytes.
    const Bytes anyone = build_hello("", "111222333");
    for (std::size_t i = 2; i < 14; ++i) EXPECT_EQ(anyone[i], 0) << i;

    // Bytes 26 to 57 are not expected to be zero here, unlike in the Hello, because byte 26 of an
    // acknowledgement carries its flags and is 0x03 by default.
    const Bytes ack = build_hello_ack("555666777", "987654321");
    ASSERT_EQ(ack.size(), 58u);
    EXPECT_EQ(ack[0], 2);
    EXPECT_EQ(ack[1], 0);
    EXPECT_EQ(std::memcmp(&ack[2], "555666777\0\0\0", 12), 0);
    EXPECT_EQ(std::memcmp(&ack[14], "987654321\0\0\0", 12), 0);

    const Bytes announce = build_host_announce("555666777");
    ASSERT_EQ(announce.size(), 46u);
    EXPECT_EQ(announce[1], 0);
    EXPECT_EQ(std::memcmp(&announce[2], "555666777\0\0\0", 12), 0);
    for (std::size_t i = 14; i < 46; ++i) EXPECT_EQ(announce[i], 0) << i;
}

// Two lengths matter to the reader. From 14 bytes on (2 + 12) the target is complete and the Hello
// is accepted; the client ID is taken only from the full 58. It would already be complete at 26
// bytes, yet at 46 and 57 it still reads as empty.
TEST(Messages, HelloAcceptance) {
    const Bytes full = build_hello("123456789", "987654321");
    Bytes kind0 = full;
    kind0[1] = 0;
    Bytes format9 = full;
    format9[0] = 9;  // the format byte is not checked
    struct Case {
        const char* name;
        Bytes payload;
        bool accepted;
        const char* target;
        const char* client;
    } cases[] = {
        {"full", full, true, "123456789", "987654321"},
        {"14 bytes", cut(full, 14), true, "123456789", ""},
        {"13 bytes", cut(full, 13), false, "", ""},
        {"46 bytes: no client ID", cut(full, 46), true, "123456789", ""},
        {"57 bytes: no client ID", cut(full, 57), true, "123456789", ""},
        {"58 bytes", cut(full, 58), true, "123456789", "987654321"},
        {"kind 0", kind0, false, "", ""},
        {"other format", format9, true, "123456789", "987654321"},
        {"empty", {}, false, "", ""},
    };
    for (const Case& c : cases) {
        const auto h = read_hello(c.payload);
        ASSERT_EQ(h.has_value(), c.accepted) << c.name;
        // A refused payload has no value to look at, and the assertion above has already confirmed
        // that the refusal was expected.
        if (!h) continue;
        EXPECT_EQ(h->target_id, c.target) << c.name;
        EXPECT_EQ(h->client_id, c.client) << c.name;
    }
}

TEST(Messages, HelloProofTravelsInTheReservedBytes) {
    HelloProofBytes proof{};
    // The values 1 to 32 are all different and none is zero, so a shifted, shortened or missing
    // proof cannot match by chance.
    for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<std::uint8_t>(i + 1);
    const Bytes hello = build_hello("123456789", "987654321", proof);
    ASSERT_EQ(hello.size(), 58u);
    EXPECT_EQ(std::memcmp(&hello[26], proof.data(), 32), 0);
    EXPECT_EQ(build_hello("123456789", "987654321").size(), 58u);
    // The proof argument may be left out. The 32 bytes are then zero, so a Hello has the same size
    // with and without a proof.
    for (std::size_t i = 26; i < 58; ++i) EXPECT_EQ(build_hello("1", "2")[i], 0) << i;

    const auto full = read_hello(hello);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->target_id, "123456789");
    EXPECT_EQ(full->client_id, "987654321");
    EXPECT_EQ(full->proof, proof);
    // A short Hello carries no client ID and therefore no proof.
    const auto short_hello = read_hello(cut(hello, 57));
    ASSERT_TRUE(short_hello);
    EXPECT_EQ(short_hello->proof, HelloProofBytes{});
}

TEST(Messages, HelloAckAndAnnounceAcceptance) {
    const Bytes ack = build_hello_ack("555666777", "1");
    EXPECT_EQ(read_hello_ack(ack)->host_id, "555666777");
    // An acknowledgement needs 46 bytes, although its host ID ends at byte 13. One byte less and
    // it is refused whole, with no partial result.
    EXPECT_EQ(read_hello_ack(cut(ack, 46))->host_id, "555666777");
    EXPECT_FALSE(read_hello_ack(cut(ack, 45)));
    EXPECT_FALSE(read_hello_ack({}));
    // The repair flag: set by this program's hosts, absent from a plain or short acknowledgement.
    EXPECT_TRUE(read_hello_ack(ack)->repairs_chunks());
    EXPECT_FALSE(read_hello_ack(build_hello_ack("555666777", "1", 0))->repairs_chunks());
    // Byte 26 still lies inside these 46 bytes and still holds 0x03. The false therefore shows
    // that the length decides first whether the flags count at all.
    EXPECT_FALSE(read_hello_ack(cut(ack, 46))->repairs_chunks());
    // So is the regions flag, in bit 1 of byte 26.
    EXPECT_EQ(ack[26], 0x03);
    EXPECT_TRUE(read_hello_ack(ack)->sends_regions());
    // The third argument is the flag byte itself. 0x01 leaves bit 1 clear, so regions are off,
    // while 0 above clears the repair bit as well.
    EXPECT_FALSE(read_hello_ack(build_hello_ack("555666777", "1", 0x01))->sends_regions());

    const Bytes announce = build_host_announce("555666777");
    EXPECT_EQ(read_host_announce(announce)->host_id, "555666777");
    EXPECT_FALSE(read_host_announce(cut(announce, 45)));
    // 46 bytes is a lower bound for an announcement, not an exact size: extra bytes after it are
    // ignored.
    Bytes longer = announce;
    longer.resize(58, 0);
    EXPECT_EQ(read_host_announce(longer)->host_id, "555666777");
}

// A chunk is a 16-byte header and up to 884 bytes of the frame, 900 in all. The cases sit on both
// sides of that limit: 884 bytes fill one chunk, and 885 need a second one that carries a single
// byte.
TEST(Messages, ChunkingCutsFramesInto884ByteShares) {
    struct Case {
        std::size_t frame;
        std::vector<std::size_t> shares;
    } cases[] = {
        {1, {1}}, {884, {884}}, {885, {884, 1}}, {1000, {884, 116}}, {100000, {}},  // filled below
    };
    // 113 full shares make 99892 bytes, which leaves 108 for the last one, so this frame takes 114
    // chunks.
    for (std::size_t i = 0; i < 113; ++i) cases[4].shares.push_back(884);
    cases[4].shares.push_back(100000 - 113 * 884);

    for (const Case& c : cases) {
        const Bytes jpeg = pattern(c.frame);
        const auto chunks = chunk_video_frame(jpeg, 1920, 1080, 255);
        ASSERT_EQ(chunks.size(), c.shares.size()) << c.frame;
        Bytes joined;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const Bytes& p = chunks[i];
            ASSERT_EQ(p.size(), 16 + c.shares[i]) << c.frame << " chunk " << i;
            // Bytes 0, 1 and 6..15 are the same in every chunk of a frame.
            EXPECT_EQ(p[0], 3);
            EXPECT_EQ(p[1], 255);
            EXPECT_EQ(read_le16(&p[2]), i);
            EXPECT_EQ(read_le16(&p[4]), chunks.size());
            EXPECT_EQ(read_le16(&p[6]), 0);
            // This is the size of the whole frame, not of the chunk's own share. It is the same in
            // each chunk, so whichever arrives first tells the receiver how much to expect.
            EXPECT_EQ(read_le32(&p[8]), c.frame);
            EXPECT_EQ(read_le16(&p[12]), 1920);
            EXPECT_EQ(read_le16(&p[14]), 1080);
            const auto chunk = read_video_chunk(p);
            ASSERT_TRUE(chunk.has_value());
            EXPECT_EQ(chunk->chunk_index, i);
            joined.insert(joined.end(), chunk->data.begin(), chunk->data.end());
        }
        EXPECT_EQ(joined, jpeg) << c.frame;
    }
}

TEST(Messages, ChunkingRefusesFramesItCannotDescribe) {
    EXPECT_TRUE(chunk_video_frame({}, 10, 10, 0).empty());
    // 0xFFFF chunks of 884 bytes are 57932940 bytes, the largest frame that can be described. One
    // byte more needs 65536 chunks, which 16 bits would store as 0, so the function answers 0 to
    // refuse the frame.
    EXPECT_EQ(video_chunk_count(0xFFFF * 884), 0xFFFFu);
    // One more chunk than the 16-bit count holds would wrap it.
    EXPECT_EQ(video_chunk_count(0xFFFF * 884 + 1), 0u);
    int calls = 0;
    const Bytes jpeg = pattern(2000);
    // 2000 bytes need three chunks (884 + 884 + 232). The callback returns false on its second
    // call, so a count of 2 proves that cutting stops there, and the false result tells the caller
    // that the frame was not finished.
    EXPECT_FALSE(for_each_video_chunk(jpeg, 1, 1, 0, [&](ByteView) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

TEST(Messages, VideoChunkAcceptance) {
    // Chunk 1 of 2 of a 1000-byte frame, so its share is 1000 - 884 = 116 bytes. Each altered case
    // below starts from this valid payload.
    const Bytes good = build_video_chunk(7, 1, 2, 1000, 640, 480, pattern(116));
    // Copies the valid payload and overwrites bytes from the offset on. There is no bounds check,
    // so offset and bytes together must stay within its 132 bytes.
    auto with = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        Bytes b = good;
        std::size_t i = offset;
        for (std::uint8_t v : bytes) b[i++] = v;
        return b;
    };
    struct Case {
        const char* name;
        Bytes payload;
        bool accepted;
    } cases[] = {
        {"good", good, true},
        {"header only", cut(good, 16), true},
        {"15 bytes", cut(good, 15), false},
        {"format 2", with(0, {2}), false},
        {"count 0", with(4, {0, 0}), false},
        {"frame size 0", with(8, {0, 0, 0, 0}), false},
        {"index == count", with(2, {2, 0}), false},
        {"index > count", with(2, {9, 0}), false},
        {"reserved set", with(6, {0xFF, 0xFF}), true},
    };
    // Indices run from 0 to count - 1, so index 2 of 2 is already refused. The amount of data is
    // not compared with the frame size: the case with a bare header passes although 116 bytes are
    // due.
    for (const Case& c : cases)
        EXPECT_EQ(read_video_chunk(c.payload).has_value(), c.accepted) << c.name;
    const auto chunk = read_video_chunk(good);
    EXPECT_EQ(chunk->frame_number, 7);
    EXPECT_EQ(chunk->chunk_count, 2);
    EXPECT_EQ(chunk->frame_size, 1000u);
    EXPECT_EQ(chunk->width, 640);
    EXPECT_EQ(chunk->height, 480);
    EXPECT_EQ(chunk->data.size(), 116u);
}

TEST(Messages, StreamSettingsRoundTripAndShortPayloads) {
    // The numbers are wider than their fields on purpose. 0x11920 keeps its low 16 bits, 0x1920,
    // stored as 0x20 0x19; 0x150 keeps 0x50; and a viewer width of 300 is raised to 640, which is
    // 0x0280 and stored as 0x80 0x02.
    const Bytes full = build_stream_settings({1, true, true, 0x11920, 0x150, 300});
    const Bytes expected = {1, 3, 0x20, 0x19, 0x50, 0, 0x80, 0x02};  // low bits; width to 640
    EXPECT_EQ(full, expected);
    const auto s = read_stream_settings(full);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->max_width, 0x1920);
    EXPECT_EQ(s->jpeg_quality, 0x50);
    EXPECT_EQ(requested_viewer_width(*s), 640);

    const Bytes wide = build_stream_settings({2, false, true, 0, 0, 1700});
    EXPECT_EQ(requested_viewer_width(*read_stream_settings(wide)), 1700);
    // With the third field false the settings request no width, and the answer is 0 whatever
    // number was passed in.
    const Bytes no_auto = build_stream_settings({2, true, false, 0, 0, 1700});
    EXPECT_EQ(requested_viewer_width(*read_stream_settings(no_auto)), 0);
    // The builder raises small widths to 640, so 639 has to be patched into the finished bytes.
    // The reading side does not raise it again: a width below the minimum counts as no request.
    Bytes narrow = wide;
    write_le16(&narrow[6], 639);
    EXPECT_EQ(requested_viewer_width(*read_stream_settings(narrow)), 0);

    // Four bytes are the minimum, enough for the preset, the flags and the maximum width. Fields
    // that were cut off read as 0, as the quality does here although the full payload holds 0x50.
    EXPECT_FALSE(read_stream_settings(cut(full, 3)));
    const auto four = read_stream_settings(cut(full, 4));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->quality_preset, 1);
    EXPECT_EQ(four->max_width, 0x1920);
    EXPECT_EQ(four->jpeg_quality, 0);
    EXPECT_EQ(four->viewer_width, 0);
    // Seven bytes: the width's low byte is there but the width is not used.
    EXPECT_EQ(requested_viewer_width(*read_stream_settings(cut(wide, 7))), 0);
    Bytes longer = full;
    longer.push_back(0xEE);
    EXPECT_EQ(read_stream_settings(longer)->viewer_width, 640);
}

// A zero in max_width or jpeg_quality leaves the preset's value alone, and another number replaces
// just that one field: preset 1 with quality 40 keeps its width of 1280 and turns 68 into 40. The
// unknown preset 7 gives the same profile as preset 2.
TEST(Messages, StreamPresetsAndOverrides) {
    struct Case {
        std::uint8_t preset;
        std::uint16_t max_width;
        std::uint8_t quality;
        StreamProfile expected;
    } cases[] = {
        {0, 0, 0, {0, 95, 25}},    {1, 0, 0, {1280, 68, 22}},  {2, 0, 0, {1280, 62, 16}},
        {7, 0, 0, {1280, 62, 16}}, {0, 800, 0, {800, 95, 25}}, {1, 0, 40, {1280, 40, 22}},
    };
    for (const Case& c : cases) {
        StreamSettings s;
        s.quality_preset = c.preset;
        s.max_width = c.max_width;
        s.jpeg_quality = c.quality;
        // The preset is a uint8_t, which a stream would print as a character, hence the cast.
        EXPECT_EQ(resolve_stream_profile(s), c.expected) << int(c.preset);
    }
}

TEST(Messages, InputRecordsRoundTrip) {
    // A negative number and one above 65535 together show that coordinates are signed and wider
    // than 16 bits.
    auto move = read_input_event(build_mouse_move(-5, 70000));
    ASSERT_TRUE(move);
    EXPECT_EQ(move->kind, InputKind::MouseMove);
    EXPECT_EQ(move->x, -5);
    EXPECT_EQ(move->y, 70000);

    const Bytes button_bytes = build_mouse_button(10, 20, 1, true);
    EXPECT_EQ(button_bytes.size(), 11u);
    auto button = read_input_event(button_bytes);
    EXPECT_EQ(button->button, 1);
    EXPECT_TRUE(button->down);
    EXPECT_EQ(button->y, 20);

    EXPECT_EQ(read_input_event(build_wheel(-120))->wheel_delta, -120);

    const Bytes key_bytes = build_key(0x41, true, kKeyFlagExtended | kKeyFlagScanCode, 0x1E);
    // The record holds the kind 4, the key as two bytes with the low one first, the down state,
    // the two flags combined to 3, and the scan code, again low byte first.
    EXPECT_EQ(key_bytes, (Bytes{4, 0x41, 0, 1, 3, 0x1E, 0}));
    auto key = read_input_event(key_bytes);
    EXPECT_EQ(key->key, 0x41);
    EXPECT_TRUE(key->down);
    EXPECT_EQ(key->key_flags, 3);
    EXPECT_EQ(key->scan, 0x1E);

    auto rel = read_input_event(build_relative_move(-3, 4));
    EXPECT_EQ(rel->dx, -3);
    EXPECT_EQ(rel->dy, 4);
    EXPECT_EQ(read_input_event(build_secure_attention())->kind, InputKind::SecureAttention);
    EXPECT_EQ(read_input_event(build_lock())->kind, InputKind::Lock);
}

TEST(Messages, InputRecordAcceptance) {
    // Flags and scan code are non-zero here, so the zeros read further down can only come from the
    // missing bytes.
    const Bytes key = build_key(0x0D, false, 7, 0x1C);
    struct Case {
        const char* name;
        Bytes record;
        bool accepted;
    } cases[] = {
        {"empty", {}, false},
        {"move 8", cut(build_mouse_move(1, 2), 8), false},
        {"move 9", build_mouse_move(1, 2), true},
        {"button 10", cut(build_mouse_button(1, 2, 0, true), 10), false},
        {"wheel 4", cut(build_wheel(1), 4), false},
        {"key 3", cut(key, 3), false},
        {"key 4", cut(key, 4), true},
        {"key 6", cut(key, 6), true},
        {"relative 4", cut(build_relative_move(1, 1), 4), false},
        {"unknown 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {"unknown 6", {6, 0, 0, 0, 0}, false},
        {"unknown 18", {18}, false},
        {"button 9 kept for the host to judge", build_mouse_button(0, 0, 9, true), true},
    };
    // The kind byte is judged as well as the length. The record of kind 0 has eleven bytes, as
    // many as a button record, so its refusal is due to the kind.
    for (const Case& c : cases)
        EXPECT_EQ(read_input_event(c.record).has_value(), c.accepted) << c.name;
    // Short key records read missing flags and scan code as 0.
    const auto four = read_input_event(cut(key, 4));
    EXPECT_EQ(four->key, 0x0D);
    EXPECT_FALSE(four->down);
    EXPECT_EQ(four->key_flags, 0);
    EXPECT_EQ(four->scan, 0);
    // Six bytes hold the flags and just the low half of the scan code. Half a scan code is not
    // used: the result is 0, not 0x1C.
    const auto six = read_input_event(cut(key, 6));
    EXPECT_EQ(six->key_flags, 7);
    EXPECT_EQ(six->scan, 0);
}

TEST(Messages, PingAndPongAreEmpty) {
    EXPECT_TRUE(build_ping().empty());
    EXPECT_TRUE(build_pong().empty());
    EXPECT_TRUE(read_ping({}));
    // A pong carries nothing, but one that arrives with bytes in it is still accepted.
    EXPECT_TRUE(read_pong(Bytes{1, 2}));
}

TEST(Messages, ClipboardTextLimits) {
    const Bytes paste = build_clipboard_message("h\xC3\xA9llo", true);
    // One byte for the paste flag, then the UTF-8 text as it is, with no length field and no
    // closing zero. The text ends where the payload ends.
    EXPECT_EQ(paste, (Bytes{1, 'h', 0xC3, 0xA9, 'l', 'l', 'o'}));
    const auto c = read_clipboard_message(paste);
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->paste);
    EXPECT_EQ(c->text, "h\xC3\xA9llo");
    EXPECT_FALSE(read_clipboard_message(build_clipboard_message("x", false))->paste);

    // An empty result is how the builder refuses, for no text as well as for too much. A caller
    // has to test for it before sending.
    EXPECT_TRUE(build_clipboard_message("", false).empty());
    const std::string largest(kMaxClipboardText, 'a');
    // The limit counts the text alone, so the largest payload is one byte longer than the limit
    // because of the flag.
    EXPECT_EQ(build_clipboard_message(largest, false).size(), kMaxClipboardText + 1);
    EXPECT_TRUE(build_clipboard_message(largest + "a", false).empty());

    EXPECT_FALSE(read_clipboard_message({}));
    // The reader takes a lone flag byte as an empty text, although the builder would not produce
    // such a message.
    const auto flag_only = read_clipboard_message(Bytes{0});
    ASSERT_TRUE(flag_only);
    EXPECT_TRUE(flag_only->text.empty());
    // One flag byte and one text byte too many. Removing the last byte leaves a text of exactly
    // the limit, which must pass.
    Bytes too_long(kMaxClipboardText + 2, 'a');
    EXPECT_FALSE(read_clipboard_message(too_long));
    too_long.pop_back();
    EXPECT_TRUE(read_clipboard_message(too_long));
}

TEST(Messages, ByeLayoutAndReasons) {
    const Bytes busy = build_bye(kByeBusy, kByeBusyText);
    // One byte for the reason, 47 for the text and a final zero make 49, whatever the length of
    // the text. That zero is what allows the text to be read as a C string below.
    ASSERT_EQ(busy.size(), 49u);
    EXPECT_EQ(busy[0], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&busy[1])),
              "Host busy \xE2\x80\x94 remote session active");
    const Bytes rejected = build_bye(kByeRejected, kByeRejectedText);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rejected[1])), "Connection rejected");
    const Bytes normal = build_bye(kByeNormal, "ignored");
    // A normal goodbye drops the text it was given, so the whole payload is zero, the reason
    // included.
    EXPECT_EQ(normal, Bytes(49, 0));

    // At most 47 text bytes, always followed by a zero, never half a character.
    const Bytes cut_text = build_bye(2, std::string(46, 'x') + "\xE2\x80\x94");
    // 46 letters leave room for one more byte, but the dash takes three, so it is left out whole
    // and its place stays zero.
    EXPECT_EQ(cut_text[46], 'x');
    EXPECT_EQ(cut_text[47], 0);
    EXPECT_EQ(cut_text[48], 0);
    const Bytes long_text = build_bye(2, std::string(60, 'y'));
    EXPECT_EQ(long_text[47], 'y');
    EXPECT_EQ(long_text[48], 0);

    // read_bye has no way to refuse. An empty payload counts as reason 0, the normal one.
    EXPECT_EQ(read_bye({}).reason, 0);
    EXPECT_EQ(read_bye(Bytes{2}).reason, 2);
    EXPECT_EQ(read_bye(busy).reason, 4);
}

TEST(Messages, ChunkRequestRoundTripAndAcceptance) {
    // Two leading bytes, the frame number and the count, then two bytes per index: 2 + 3 * 2 = 8.
    const Bytes request = build_chunk_request(200, {0, 7, 513});
    ASSERT_EQ(request.size(), 8u);
    EXPECT_EQ(request[0], 200);
    EXPECT_EQ(request[1], 3);
    EXPECT_EQ(request[6], 1);  // 513 little-endian
    EXPECT_EQ(request[7], 2);
    const auto read = read_chunk_request(request);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->frame_number, 200);
    EXPECT_EQ(read->chunk_indices, (std::vector<std::uint16_t>{0, 7, 513}));

    EXPECT_TRUE(build_chunk_request(1, {}).empty());
    std::vector<std::uint16_t> many(100);
    for (std::uint16_t i = 0; i < many.size(); ++i) many[i] = i;
    // 100 indices are more than a request may carry. The builder keeps as many as fit and writes a
    // matching count, otherwise the reader would refuse the result.
    const auto capped = read_chunk_request(build_chunk_request(1, many));
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->chunk_indices.size(), kMaxRequestedChunks);

    const struct {
        Bytes payload;
        const char* why;
    } refused[] = {
        {{}, "empty"},
        {{5}, "no count"},
        {{5, 0}, "zero indices"},
        {{5, 2, 1, 0, 2}, "shorter than its count"},
    };
    // The last row claims two indices, which takes 2 + 2 * 2 = 6 bytes, and has five.
    for (const auto& c : refused) EXPECT_FALSE(read_chunk_request(c.payload)) << c.why;
    // The payload is as long as 65 indices need, so it is the count itself that is refused, not a
    // missing byte.
    Bytes over(2 + 2 * 65, 0);
    over[1] = 65;
    EXPECT_FALSE(read_chunk_request(over));
}

TEST(Messages, CaptureFailedCarriesAShortCleanReason) {
    const Bytes plain = build_capture_failed("BitBlt failed: Access is denied. (5)");
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "BitBlt failed: Access is denied. (5)");
    EXPECT_EQ(read_capture_failed(plain), "BitBlt failed: Access is denied. (5)");

    // Cut at a character boundary: 159 ASCII bytes and a two-byte character do not fit 160.
    const std::string long_text = std::string(159, 'x') + "\xC3\xA4" + "tail";
    const Bytes shortened = build_capture_failed(long_text);
    EXPECT_EQ(shortened.size(), 159u);
    EXPECT_TRUE(read_capture_failed(shortened));

    // What another device sent goes into a title: no line breaks or other control bytes.
    const std::string sent = "line\r\nnext\ttab\x1b[0m\x7f";
    // Each control byte turns into one blank, so the length stays the same: CR and LF leave two
    // blanks. Of the escape sequence just the ESC byte is replaced, and its printable rest, [0m,
    // remains.
    EXPECT_EQ(read_capture_failed(Bytes(sent.begin(), sent.end())), "line  next tab [0m ");

    EXPECT_FALSE(read_capture_failed({}));
    // The reader refuses a text over the limit, where the builder shortens it.
    EXPECT_FALSE(read_capture_failed(Bytes(kMaxCaptureFailureText + 1, 'x')));
    EXPECT_TRUE(read_capture_failed(Bytes(kMaxCaptureFailureText, 'x')));
}
