// The relay fleet's own messages: the redirect a client follows and the node's announce answer.
#include <gtest/gtest.h>

#include "protocol/relay_fleet.h"

using namespace kelu::protocol;

TEST(RelayFleetWire, RedirectRoundTripAndRefusals) {
    const auto bytes = build_relay_redirect({"123456789", "relay-2.example.com", 6000});
    ASSERT_TRUE(bytes);
    // The address has 19 characters and sits at the end without padding, so the message is as long
    // as its address requires.
    EXPECT_EQ(bytes->size(), kRedirectFixedSize + 19);
    const auto read = read_relay_redirect(*bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->host_id, "123456789");
    EXPECT_EQ(read->address, "relay-2.example.com");
    EXPECT_EQ(read->udp_port, 6000);

    const struct {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    } spoiled[] = {
        {"another format", 0, 2},
        {"a letter in the ID", 3, 'x'},
        {"a byte after the ID's zeros", 12, '1'},
        {"port 1 (no signaling port below it)", 13, 1},
        {"an address longer than the payload", 15, 40},
        {"a blank in the address", 20, ' '},
    };
    for (const auto& s : spoiled) {
        Bytes b = *bytes;
        // Port 6000 is stored as 0x70 0x17. Writing 1 into the low byte alone would give 0x1701,
        // or 5889, a usable port, so the high byte is cleared first.
        if (s.at == 13) b[14] = 0;
        b[s.at] = s.value;
        EXPECT_FALSE(read_relay_redirect(b)) << s.what;
    }
    EXPECT_FALSE(build_relay_redirect({"123456789", "bad host", 6000}));
    EXPECT_FALSE(build_relay_redirect({"123456789", std::string(64, 'a'), 6000}));
    // A port two above 65534 would be 65536, which does not fit into 16 bits.
    EXPECT_FALSE(build_relay_redirect({"123456789", "10.0.0.1", 65534}));
}

TEST(RelayFleetWire, AnnounceAckAndNodeAddress) {
    EXPECT_EQ(read_announce_ack(build_announce_ack("123456789")), "123456789");
    // The length is right, but twelve zeros name no host.
    EXPECT_FALSE(read_announce_ack(Bytes(12, 0)));
    ASSERT_TRUE(parse_node_address("127.0.0.2:50400"));
    EXPECT_EQ(parse_node_address("relay.example.com:6000")->udp_port, 6000);
    // Nothing is filled in for a missing or unusable part, unlike in resolve_relay_endpoint, which
    // falls back to a default port or host.
    for (const char* bad : {"127.0.0.2", "127.0.0.2:1", ":50400", "a b:50400", "[::1]:50400"})
        EXPECT_FALSE(parse_node_address(bad)) << bad;
}
