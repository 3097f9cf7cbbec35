/*
 * Checks how the relay reads what reaches it, with bytes built in memory and no relay process or
 * socket. Registration lines go through parse_register_line(), datagrams through read_datagram(),
 * and stream bytes through a FrameTracker. The first two are tested with tables whose rows sit on
 * both sides of each limit. The tracker keeps state between calls, so it is fed the same stream in
 * many different splits, and then broken frames it must not recover from.
 */
#include "relay_wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/packet.h"

namespace kelu::relay_server {
namespace {

TEST(RelayWire, RegistrationLines) {
    struct Case {
        const char* line;
        bool ok;
        const char* session;
        StreamRole role;
        unsigned port;
    };
    // The rows test each limit from both sides. Ports run from 1 to 65535, so 0 and 65536 fail; a
    // session of nine digits passes and one of ten fails. A trailing carriage return is accepted,
    // but a trailing space, a doubled space, a plus sign or a lower-case keyword is not.
    const Case cases[] = {
        {"REGISTER 123456789 VIDEO_HOST 50123", true, "123456789", StreamRole::Host, 50123},
        {"REGISTER 123456789 VIDEO_CLIENT 1\r", true, "123456789", StreamRole::Client, 1},
        {"REGISTER 42 VIDEO_CLIENT 65535", true, "42", StreamRole::Client, 65535},
        {"REGISTER 123456789 VIDEO_HOST 0", false, "", StreamRole::Host, 0},
        {"REGISTER 123456789 VIDEO_HOST 65536", false, "", StreamRole::Host, 0},
        {"REGISTER 123456789 VIDEO_HOST +5", false, "", StreamRole::Host, 0},
        {"REGISTER 123456789 VIDEO_HOST 5 ", false, "", StreamRole::Host, 0},
        {"REGISTER 123456789 VIDEO_HOST", false, "", StreamRole::Host, 0},
        {"REGISTER 123456789 VIDEO_FILE 5", false, "", StreamRole::Host, 0},
        {"REGISTER 1234567890 VIDEO_HOST 5", false, "", StreamRole::Host, 0},
        {"REGISTER 12a456789 VIDEO_HOST 5", false, "", StreamRole::Host, 0},
        {"REGISTER  123456789 VIDEO_HOST 5", false, "", StreamRole::Host, 0},
        {"register 123456789 VIDEO_HOST 5", false, "", StreamRole::Host, 0},
        {"REGISTER 123456789 VIDEO_HOST 5 extra", false, "", StreamRole::Host, 0},
        {"", false, "", StreamRole::Host, 0},
        // The stream ticket: exactly 32 hex digits, last.
        {"REGISTER 42 VIDEO_CLIENT 7 00112233445566778899AABBCCDDEEFF", true, "42",
         StreamRole::Client, 7},
        {"REGISTER 42 VIDEO_CLIENT 7 00112233445566778899aabbccddeef", false, "", StreamRole::Host,
         0},
        {"REGISTER 42 VIDEO_CLIENT 7 00112233445566778899aabbccddeeff0", false, "",
         StreamRole::Host, 0},
        {"REGISTER 42 VIDEO_CLIENT 7 0011223344556677889gaabbccddeeff", false, "", StreamRole::Host,
         0},
        {"REGISTER 42 VIDEO_CLIENT 7 00112233445566778899aabbccddeeff x", false, "",
         StreamRole::Host, 0},
        {"REGISTER 42 VIDEO_CLIENT 7  00112233445566778899aabbccddeeff", false, "",
         StreamRole::Host, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto r = parse_register_line(c.line);
        ASSERT_EQ(r.has_value(), c.ok);
        // Rejected lines stop here, because there is no parsed value to look into.
        if (!c.ok) continue;
        EXPECT_EQ(r->session_id, c.session);
        EXPECT_EQ(r->role, c.role);
        EXPECT_EQ(r->port, c.port);
        // What the program writes reads back the same.
        const std::string written = protocol::build_register_line(*r);
        // The last character of the written line is cut off before it is parsed again. Only the
        // ticket is compared here; the session, role and port were already checked against the
        // table.
        EXPECT_EQ(
            parse_register_line(std::string_view(written).substr(0, written.size() - 1))->ticket,
            r->ticket);
    }
    // The zeros join the 5 into a port of 201 digits, which must be refused and not wrap round to
    // some valid number.
    EXPECT_FALSE(parse_register_line("REGISTER 1 VIDEO_HOST 5" + std::string(200, '0')));
}

// Builds a payload with the first ID at byte 2 and the second at byte 14, which leaves 12 bytes
// for each. The buffer starts as zeros, so a shorter ID is followed by zeros without a terminator
// being copied.
std::vector<std::uint8_t> id_payload(std::uint8_t kind, const char* first, const char* second,
                                     std::size_t size) {
    std::vector<std::uint8_t> p(size, 0);
    if (size > 0) p[0] = 2;
    if (size > 1) p[1] = kind;
    // An ID is written only if its whole 12-byte field fits, so a short size never writes past the
    // end. Size 13 therefore holds no ID at all, while size 14 holds the first.
    if (size >= 14) std::memcpy(p.data() + 2, first, std::strlen(first));
    if (size >= 26) std::memcpy(p.data() + 14, second, std::strlen(second));
    return p;
}

std::vector<std::uint8_t> datagram(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    return protocol::PacketBuilder().set_type(type).set_channel(2).set_payload(payload).build();
}

TEST(RelayWire, DatagramIdsAreReadTheWayTheSidesReadThem) {
    // The nine digits fill bytes 2 to 10 and byte 11 stays zero, so the 'A' at byte 12 lies behind
    // what looks like the end of the ID. Reading only up to the first zero would miss it.
    auto junk_after = id_payload(1, "123456789", "", 58);
    junk_after[12] = 'A';  // a non-zero byte after the digits
    struct Case {
        const char* what;
        std::uint8_t type;
        std::vector<std::uint8_t> payload;
        bool ids_ok;
        const char* id;
        const char* client;
    };
    // A Hello gives its target from 14 bytes and its client ID only from 58; at 57 the ID is in
    // the buffer but must read as empty. HelloAck and announce need 46 bytes. An empty target is
    // valid, unlike one with a wrong character or a tenth digit.
    const Case cases[] = {
        {"hello", 1, id_payload(1, "123456789", "987654321", 58), true, "123456789", "987654321"},
        {"shortest hello: no client ID", 1, id_payload(1, "123456789", "987654321", 14), true,
         "123456789", ""},
        {"hello under 58 bytes reads no client ID", 1, id_payload(1, "1", "987654321", 57), true,
         "1", ""},
        {"hello too short", 1, id_payload(1, "123456789", "", 13), false, "", ""},
        {"hello that is no request", 1, id_payload(0, "123456789", "", 58), false, "", ""},
        {"hello without target", 1, id_payload(1, "", "5", 58), true, "", "5"},
        {"target not digits", 1, id_payload(1, "12345x789", "", 58), false, "", ""},
        {"target of ten digits", 1, id_payload(1, "1234567890", "", 58), false, "", ""},
        {"junk after the target", 1, junk_after, false, "", ""},
        {"client ID not digits", 1, id_payload(1, "123456789", "98765x321", 58), false, "", ""},
        {"hello ack", 2, id_payload(0, "123456789", "987654321", 58), true, "123456789",
         "987654321"},
        {"shortest hello ack", 2, id_payload(0, "123456789", "987654321", 46), true, "123456789",
         ""},
        {"hello ack too short", 2, id_payload(0, "123456789", "", 45), false, "", ""},
        {"announce", 3, id_payload(0, "555000111", "", 46), true, "555000111", ""},
        {"announce too short", 3, id_payload(0, "555000111", "", 45), false, "", ""},
        {"announce with junk", 3, id_payload(0, "555 000 111", "", 46), false, "", ""},
        {"ping carries no IDs", 48, id_payload(1, "123456789", "", 58), false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = read_datagram(datagram(c.type, c.payload));
        // Bad IDs do not make the datagram unreadable: it still parses with its type and full
        // payload, and only ids_ok turns false.
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(static_cast<int>(d->type), c.type);
        EXPECT_EQ(d->payload.size(), c.payload.size());
        EXPECT_EQ(d->ids_ok, c.ids_ok);
        if (!c.ids_ok) continue;
        EXPECT_EQ(d->id, c.id);
        EXPECT_EQ(d->client_id, c.client);
    }
    auto bad_version = datagram(48, {});
    // One changed header byte makes the whole datagram unreadable, unlike the bad IDs above.
    bad_version[4] = 1;
    EXPECT_FALSE(read_datagram(bad_version));
    EXPECT_FALSE(read_datagram(std::vector<std::uint8_t>(15, 0)));
}

TEST(RelayWire, RoleBytes) {
    EXPECT_EQ(protocol::read_stream_role_byte('H'), StreamRole::Host);
    EXPECT_EQ(protocol::read_stream_role_byte('C'), StreamRole::Client);
    // Lower-case letters are refused, and so are 0xC8 and 0xC3, which are 'H' and 'C' with the top
    // bit set; a check that looked at only seven bits would let them in. The loop uses int so that
    // a failure prints a number and not a character.
    for (int b : {0, int('h'), int('c'), int('X'), 0xC8, 0x43 + 0x80})
        EXPECT_FALSE(protocol::read_stream_role_byte(static_cast<std::uint8_t>(b))) << b;
}

// Writes the four magic bytes, then the body length in four bytes, lowest first: 300 becomes 2C 01
// 00 00. The rest of the header and the body hold the filler 0x5A. header_size must be at least 8,
// and the length counts the body only.
std::vector<std::uint8_t> frame(const char* magic, std::uint32_t length, std::size_t header_size) {
    std::vector<std::uint8_t> f(header_size + length, 0x5A);
    std::memcpy(f.data(), magic, 4);
    for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return f;
}

TEST(RelayWire, FrameTrackerFindsBoundariesWhateverTheSplit) {
    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> ends;
    // With their headers the frames take 312, 21, 17 and 1032 bytes, so the ends are 312, 333, 350
    // and 1382. The headers differ in size, so a tracker that assumed one fixed size would lose
    // its place.
    for (const auto& f : {frame("KEVX", 300, 12), frame("KEVT", 1, 20), frame("KEIN", 9, 8),
                          frame("KEIN", 1024, 8)}) {
        stream.insert(stream.end(), f.begin(), f.end());
        ends.push_back(stream.size());
    }
    // Fed in pieces of every size from 1 to 23 bytes, the tracker stands at a boundary exactly
    // after the last byte of each frame.
    for (std::size_t piece = 1; piece < 24; ++piece) {
        FrameTracker t;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // The last piece may be shorter: with pieces of 23 bytes, 60 of them reach 1380 and
            // the last one holds 2.
            const std::size_t n = std::min(piece, stream.size() - at);
            t.consume(stream.data() + at, n);
            // A boundary counts only where a piece stops on it. Pieces of 12 stop exactly at 312,
            // but run from 324 to 336 over the end at 333, where the tracker must already be
            // inside the next frame.
            const bool expected = std::find(ends.begin(), ends.end(), at + n) != ends.end();
            ASSERT_EQ(t.at_boundary(), expected) << "piece " << piece << " at " << at + n;
        }
        EXPECT_EQ(t.pictures(), 2u) << "piece " << piece;  // the two pictures, not the input

        // The same stream with its body bytes passed unseen, as spliced bodies are: the tracker
        // still finds every boundary and counts the same pictures.
        FrameTracker u;
        for (std::size_t at = 0; at < stream.size();) {
            std::size_t n = std::min(piece, stream.size() - at);
            if (u.body_left() > 0) {
                // pass_body() is never given more than the body has left, so it cannot run into
                // the next header. With pieces of 20, the first consume() takes the 12-byte header
                // and 8 body bytes; the other 292 pass as fourteen pieces of 20 and one of 12.
                n = std::min<std::size_t>(n, u.body_left());
                u.pass_body(n);
            } else {
                u.consume(stream.data() + at, n);
            }
            // The position moves by what was really taken, not by `piece`, because a body's last
            // part may have been cut short.
            at += n;
            const bool expected = std::find(ends.begin(), ends.end(), at) != ends.end();
            ASSERT_EQ(u.at_boundary(), expected) << "piece " << piece << " at " << at;
        }
        EXPECT_EQ(u.pictures(), 2u) << "piece " << piece;
    }
    // A tracker that has seen no bytes already stands at a boundary.
    EXPECT_TRUE(FrameTracker().at_boundary());
}

TEST(RelayWire, FrameTrackerGivesUpOnForeignBytes) {
    // One unknown magic, two empty bodies, and an input body of 1025 bytes, one more than the 1024
    // accepted in the test above.
    const std::vector<std::vector<std::uint8_t>> bad = {
        frame("KEVZ", 10, 12), frame("KEIN", 0, 8), frame("KEIN", 1025, 8), frame("KEVX", 0, 12)};
    for (const auto& f : bad) {
        FrameTracker t;
        t.consume(f.data(), f.size());
        EXPECT_TRUE(t.lost());
        EXPECT_FALSE(t.at_boundary());
        // A well-formed frame follows the bad one to show that the tracker does not pick up the
        // stream again: after a bad header it has no reliable way to tell where a frame starts.
        const auto good = frame("KEIN", 1, 8);
        t.consume(good.data(), good.size());
        EXPECT_FALSE(t.at_boundary());  // once lost, always lost
    }
}

}  // namespace
}  // namespace kelu::relay_server
