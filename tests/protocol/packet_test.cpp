/*
 * Checks the 16-byte packet header and the payload behind it, from PacketBuilder to bytes and
 * through parse_packet back again. Expected bytes are written out in full, and the refusal cases
 * start from a valid datagram in which one thing is changed, so each shows a single rule. The last
 * test is about the clock, not the packets.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/packet.h"
#include "platform/monotonic.h"

using namespace kelu::protocol;
using kelu::platform::monotonic_micros;

namespace {
// A payload over the limit gives an empty result, because build() does. The tests that edit single
// bytes rely on byte 4 being the version and byte 5 the type.
Bytes valid_datagram(std::size_t payload_len) {
    return PacketBuilder().set_type(80).set_payload(Bytes(payload_len, 0xAB)).build();
}
}  // namespace

TEST(Packet, BuildsHeaderFieldsLittleEndian) {
    const Bytes b = PacketBuilder()
                        .set_type(17)
                        .set_channel(0x1234)
                        .set_traffic_class(0x13)
                        .set_sequence(0x01020304)
                        .set_timestamp(0xA0B0C0D0)
                        .set_payload(Bytes{9, 8, 7})
                        .build();
    // Channel and traffic class share bytes 6 and 7. The channel keeps its low 12 bits (0x1234
    // becomes 0x234) and the class its low 4 (0x13 becomes 3) on top of them, which gives 0x3234,
    // stored as 0x34 0x32.
    const Bytes expected = {'K',  'E',  'L',  'U',  2,    17,   0x34, 0x32, 0x04, 0x03,
                            0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 9,    8,    7};
    EXPECT_EQ(b, expected);
}

TEST(Packet, DefaultBuilderIsAnEmptyPing) {
    const Bytes b = PacketBuilder().build();
    ASSERT_EQ(b.size(), 16u);
    EXPECT_EQ(b[5], 48);
    for (std::size_t i = 6; i < 16; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(Packet, PayloadSizeLimit) {
    // The limit of 65507 applies to the payload alone; the 16 header bytes come on top of it.
    EXPECT_EQ(valid_datagram(65507).size(), 65523u);
    EXPECT_TRUE(valid_datagram(65508).empty());
}

TEST(Packet, RoundTripKeepsHeaderAndPayload) {
    const Bytes payload = {1, 2, 3, 4, 5};
    const Bytes b = PacketBuilder()
                        .set_type(255)
                        .set_channel(2)
                        .set_traffic_class(2)
                        .set_sequence(77)
                        .set_timestamp(123456)
                        .set_payload(payload)
                        .build();
    auto p = parse_packet(b);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(std::memcmp(p->header.magic, "KELU", 4), 0);
    EXPECT_EQ(p->header.version, 2);
    EXPECT_EQ(p->header.type, 255);
    EXPECT_EQ(p->header.channel(), 2);
    EXPECT_EQ(p->header.traffic_class(), 2);
    EXPECT_EQ(p->header.sequence, 77u);
    EXPECT_EQ(p->header.timestamp_us, 123456u);
    EXPECT_EQ(Bytes(p->payload.begin(), p->payload.end()), payload);
    // The buffer therefore has to outlive the parsed packet.
    EXPECT_EQ(p->payload.data(), b.data() + 16);  // a view into the buffer, not a copy
}

TEST(Packet, ParseRules) {
    struct Case {
        const char* name;
        Bytes datagram;
        bool accepted;
        std::size_t payload;
    };
    Bytes v1 = valid_datagram(0), v3 = valid_datagram(0), bad_magic = valid_datagram(4);
    v1[4] = 1;
    v3[4] = 3;
    bad_magic[3] = 'X';
    Bytes unknown_type = valid_datagram(2);
    unknown_type[5] = 0x77;
    const Bytes sixteen = valid_datagram(0);
    const Bytes fifteen(sixteen.begin(), sixteen.begin() + 15);
    Bytes oversize = valid_datagram(0);
    // The header stays valid, so one payload byte over 65507 is the sole reason for the refusal.
    oversize.resize(16 + 65508, 0);
    Bytes largest = valid_datagram(0);
    largest.resize(16 + 65507, 0);
    const Case cases[] = {
        {"exactly 16 bytes", valid_datagram(0), true, 0},
        {"15 bytes", fifteen, false, 0},
        {"empty", Bytes{}, false, 0},
        {"version 1", v1, false, 0},
        {"version 3", v3, false, 0},
        {"wrong magic", bad_magic, false, 0},
        {"unknown type passes", unknown_type, true, 2},
        {"largest payload", largest, true, 65507},
        {"payload over the limit", oversize, false, 0},
    };
    for (const auto& c : cases) {
        auto p = parse_packet(c.datagram);
        EXPECT_EQ(p.has_value(), c.accepted) << c.name;
        if (p && c.accepted) {
            EXPECT_EQ(p->payload.size(), c.payload) << c.name;
        }
    }
}

TEST(Packet, MonotonicMicrosAdvances) {
    const auto a = monotonic_micros();
    std::uint64_t b = a;
    // Two quick readings may fall into the same microsecond, so the clock is read until it moves.
    // The bound makes a clock that stands still fail the test instead of hanging it.
    for (int i = 0; i < 1000000 && b == a; ++i) b = monotonic_micros();
    EXPECT_GT(b, a);
}
