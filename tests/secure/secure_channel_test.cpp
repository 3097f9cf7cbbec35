// Sealed datagrams and sealed relay stream frames between a client's and a host's channel.
#include <gtest/gtest.h>

#include <string>

#include "crypto/random.h"
#include "secure/secure_channel.h"

namespace kelu::secure {
namespace {

using net::RelayFrameKind;

SessionKeys random_keys() {
    SessionKeys k;
    EXPECT_TRUE(crypto::random_bytes(k.client_to_host));
    EXPECT_TRUE(crypto::random_bytes(k.host_to_client));
    return k;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Pair {
    SessionKeys keys = random_keys();
    SecureChannel client{keys, Side::Client};
    SecureChannel host{keys, Side::Host};
};

protocol::PacketBuilder header() {
    protocol::PacketBuilder b;
    b.set_channel(protocol::kChannelSession).set_sequence(77).set_timestamp(1234);
    return b;
}

TEST(SealedDatagram, LayoutAndRoundTrip) {
    Pair p;
    const Bytes secret = text("typed password: hunter2");
    const Bytes d = p.client.seal_datagram(header(), 80, secret);
    ASSERT_EQ(d.size(), protocol::kHeaderSize + kSealedOverhead + secret.size());
    const auto parsed = protocol::parse_packet(d);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->header.type, kTypeSealed);
    EXPECT_EQ(parsed->header.sequence, 77u);
    EXPECT_EQ(read_le64(d.data() + protocol::kHeaderSize), 0u);  // the first datagram counts 0
    EXPECT_EQ(std::search(d.begin(), d.end(), secret.begin() + 16, secret.end()), d.end());

    const auto opened = p.host.open_datagram(d);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->inner_type, 80);
    EXPECT_EQ(Bytes(opened->payload.begin(), opened->payload.end()), secret);
    EXPECT_EQ(opened->header.sequence, 77u);

    const Bytes empty = p.host.seal_datagram(header(), kInnerTypeAccepted, {});
    EXPECT_EQ(read_le64(empty.data() + protocol::kHeaderSize), 0u);  // each direction from 0
    const auto accepted = p.client.open_datagram(empty);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->inner_type, kInnerTypeAccepted);
    EXPECT_TRUE(accepted->payload.empty());

    // Largest inner payload that fits a datagram, and one byte more.
    EXPECT_FALSE(p.client.seal_datagram(header(), 80, Bytes(kMaxSealedInnerPayload)).empty());
    EXPECT_TRUE(p.client.seal_datagram(header(), 80, Bytes(kMaxSealedInnerPayload + 1)).empty());
}

TEST(SealedDatagram, EveryChangedByteIsRefusedAndMovesNothing) {
    Pair p;
    const Bytes d = p.client.seal_datagram(header(), 32, text("key A down"));
    for (std::size_t i = 0; i < d.size(); ++i) {
        Bytes changed = d;
        changed[i] ^= 0x01;
        EXPECT_FALSE(p.host.open_datagram(changed)) << "byte " << i;
    }
    EXPECT_FALSE(p.host.open_datagram(Bytes(d.begin(), d.end() - 1)));
    EXPECT_FALSE(p.host.open_datagram(ByteView(d).first(protocol::kHeaderSize + 24)));
    // The untouched datagram still opens: the forgeries did not move the window.
    EXPECT_TRUE(p.host.open_datagram(d));
}

TEST(SealedDatagram, ReplayReorderAndReflection) {
    Pair p;
    std::vector<Bytes> sent;
    for (int i = 0; i < 5; ++i) sent.push_back(p.client.seal_datagram(header(), 48, {}));
    EXPECT_TRUE(p.host.open_datagram(sent[3]));
    EXPECT_TRUE(p.host.open_datagram(sent[0]));   // late, inside the window
    EXPECT_FALSE(p.host.open_datagram(sent[3]));  // replayed
    EXPECT_TRUE(p.host.open_datagram(sent[4]));
    EXPECT_TRUE(p.host.open_datagram(sent[1]));
    EXPECT_FALSE(p.host.open_datagram(sent[0]));
    // A datagram sent back to its sender does not open (each direction has its own key).
    EXPECT_FALSE(p.client.open_datagram(sent[2]));
    EXPECT_TRUE(p.host.open_datagram(sent[2]));
    // A datagram far ahead moves the window; the old ones then fall out of it.
    std::vector<Bytes> more;
    for (int i = 0; i < 2100; ++i) more.push_back(p.client.seal_datagram(header(), 48, {}));
    const Bytes& latest = more.back();  // counter 2104
    const Bytes& oldest_inside = more[2104 - 2047 - 5];
    EXPECT_TRUE(p.host.open_datagram(latest));
    EXPECT_TRUE(p.host.open_datagram(oldest_inside));
    EXPECT_FALSE(p.host.open_datagram(more[2104 - 2048 - 5]));
    // A clear datagram or one of another type is no sealed datagram.
    protocol::PacketBuilder clear = header();
    clear.set_type(static_cast<std::uint8_t>(protocol::MessageType::Bye));
    EXPECT_FALSE(p.host.open_datagram(clear.build_with(protocol::build_bye(0, ""))));
}

TEST(SealedDatagram, StreamRangeCountersAreRefused) {
    // A sealed stream body placed in a datagram would reuse a nonce of the other range.
    Pair p;
    Bytes d = p.client.seal_datagram(header(), 48, {});
    write_le64(d.data() + protocol::kHeaderSize, kStreamCounterStart);
    EXPECT_FALSE(p.host.open_datagram(d));
}

TEST(SealedWire, OpensWhatAnIndependentImplementationSealed) {
    // Sealed with a general-purpose ChaCha20-Poly1305 from the written-down layout (the fuzz
    // seeds' generator): client->host key 32 x 0x11, host->client key 32 x 0x22.
    SessionKeys keys;
    keys.client_to_host.fill(0x11);
    keys.host_to_client.fill(0x22);
    auto hex = [](std::string_view h) {
        Bytes out;
        for (std::size_t i = 0; i + 1 < h.size(); i += 2)
            out.push_back(
                static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        return out;
    };
    SecureChannel host(keys, Side::Host);
    const auto d = host.open_datagram(
        hex("4b454c55026002000700000063000000050000000000000080b460494db6f77778cc164ce7d2898be7c36"
            "ab0d9ca5d5edfbf113febcd6eaf"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->inner_type, 80);
    Bytes clipboard = {1};  // the paste flag, then the text
    const Bytes words = text("clipboard text");
    clipboard.insert(clipboard.end(), words.begin(), words.end());
    EXPECT_EQ(Bytes(d->payload.begin(), d->payload.end()), clipboard);

    SecureChannel client(keys, Side::Client);
    const OpenedFrame f = client.open_stream_frame(
        hex("4b455654270000000000000000000000000000000900000000000080dc510b887b1d7befbd9739feaf97"
            "98e10f6b1f20525e494f091830dda1c920"));
    ASSERT_EQ(f.status, StreamOpen::Opened);
    EXPECT_EQ(f.header.kind, RelayFrameKind::Region);
    const std::uint16_t values[6] = {1920, 1080, 10, 20, 30, 40};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f.header.values[i], values[i]);
    EXPECT_EQ(Bytes(f.data.begin(), f.data.end()), text("\xff\xd8r"));
}

TEST(SealedStream, EachKindRoundTripsWithItsHeaderInside) {
    Pair p;
    const std::uint16_t values[6] = {1920, 1080, 64, 32, 320, 200};
    const Bytes jpeg = text("\xFF\xD8 picture bytes \xFF\xD9");
    struct Case {
        RelayFrameKind kind;
        std::size_t header_size;
        int value_count;
    };
    const Case cases[] = {{RelayFrameKind::Full, 12, 2},
                          {RelayFrameKind::Region, 20, 6},
                          {RelayFrameKind::Input, 8, 0}};
    std::uint64_t expected_counter = kStreamCounterStart;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Bytes frame = p.host.seal_stream_frame(c.kind, values, jpeg);
        ASSERT_EQ(frame.size(), c.header_size + 8 + (c.header_size - 8) + jpeg.size() + 16);
        // Magic and length readable, the rest of the header zero, the counter rising from 2^63.
        const auto clear = net::read_relay_frame_header(frame);
        ASSERT_EQ(clear.status, net::RelayHeaderStatus::Complete);
        EXPECT_EQ(clear.header.kind, c.kind);
        EXPECT_EQ(clear.header.length, frame.size() - c.header_size);
        for (std::size_t i = 8; i < c.header_size; ++i) EXPECT_EQ(frame[i], 0) << i;
        EXPECT_EQ(read_le64(frame.data() + c.header_size), expected_counter++);
        // The picture is nowhere in the clear (its two-byte start marker alone turns up in
        // random ciphertext about once in 400 runs, so the whole picture is looked for).
        EXPECT_EQ(std::search(frame.begin(), frame.end(), jpeg.begin(), jpeg.end()), frame.end());

        const OpenedFrame opened = p.client.open_stream_frame(frame);
        ASSERT_EQ(opened.status, StreamOpen::Opened);
        EXPECT_EQ(opened.header.kind, c.kind);
        EXPECT_EQ(opened.header.length, jpeg.size());
        for (int i = 0; i < c.value_count; ++i) EXPECT_EQ(opened.header.values[i], values[i]);
        EXPECT_EQ(Bytes(opened.data.begin(), opened.data.end()), jpeg);
    }
    // Input frames go the other way with their own key and counters.
    const Bytes input = p.client.seal_stream_frame(RelayFrameKind::Input, values, text("k"));
    EXPECT_EQ(read_le64(input.data() + 8), kStreamCounterStart);
    EXPECT_EQ(p.host.open_stream_frame(input).status, StreamOpen::Opened);
    EXPECT_NE(p.client.open_stream_frame(input).status, StreamOpen::Opened);
}

TEST(SealedStream, CountersMustRiseAndThirdFailureEndsTheSession) {
    Pair p;
    const std::uint16_t values[6] = {800, 600};
    const Bytes f1 = p.host.seal_stream_frame(RelayFrameKind::Full, values, text("one"));
    const Bytes f2 = p.host.seal_stream_frame(RelayFrameKind::Full, values, text("two"));
    const Bytes f3 = p.host.seal_stream_frame(RelayFrameKind::Full, values, text("three"));
    EXPECT_EQ(p.client.open_stream_frame(f2).status, StreamOpen::Opened);
    EXPECT_EQ(p.client.open_stream_frame(f1).status, StreamOpen::Broken);  // older than f2
    EXPECT_EQ(p.client.open_stream_frame(f2).status, StreamOpen::Broken);  // replayed
    // After a reconnect the stream goes on: a newer frame still opens.
    EXPECT_EQ(p.client.open_stream_frame(f3).status, StreamOpen::Opened);
    Bytes tampered = p.host.seal_stream_frame(RelayFrameKind::Full, values, text("four"));
    tampered[9] = 1;  // a clear header field that must stay zero
    EXPECT_EQ(p.client.open_stream_frame(tampered).status, StreamOpen::Ended);
    EXPECT_EQ(p.client.stream_failures(), 3);
}

TEST(SealedStream, ChangedOrCutFramesAreRefused) {
    const std::uint16_t values[6] = {320, 200, 1, 2, 3, 4};
    Pair p;
    const Bytes frame = p.host.seal_stream_frame(RelayFrameKind::Region, values, text("region"));
    for (std::size_t i = 0; i < frame.size(); ++i) {
        SecureChannel fresh(p.keys, Side::Client);
        Bytes changed = frame;
        changed[i] ^= 0x10;
        EXPECT_NE(fresh.open_stream_frame(changed).status, StreamOpen::Opened) << i;
    }
    SecureChannel fresh(p.keys, Side::Client);
    EXPECT_EQ(fresh.open_stream_frame(ByteView(frame).first(frame.size() - 1)).status,
              StreamOpen::Broken);
    // A body cut short but with a matching length: the tag does not match.
    const auto body = ByteView(frame).subspan(20);
    EXPECT_EQ(fresh.open_stream_frame(RelayFrameKind::Region, body.first(body.size() - 1)).status,
              StreamOpen::Broken);
    // The genuine frame still opens after two refusals (they moved no counter).
    EXPECT_EQ(fresh.open_stream_frame(RelayFrameKind::Region, body).status, StreamOpen::Opened);
    EXPECT_EQ(fresh.stream_failures(), 2);
    // Too large for the input limit once sealed.
    EXPECT_TRUE(
        p.client.seal_stream_frame(RelayFrameKind::Input, values, Bytes(net::kMaxRelayInputBytes))
            .empty());
}

}  // namespace
}  // namespace kelu::secure
