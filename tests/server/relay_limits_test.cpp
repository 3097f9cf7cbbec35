// What the relay's per-address limits count as one address, and the per-address scan limit.
#include <gtest/gtest.h>

#include "relay_context.h"

using namespace kelu::relay_server;
using asio::ip::make_address;

TEST(RelayLimits, AnIpv6Slash64CountsAsOneAddress) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:192.0.2.7", "192.0.2.7", true},  // mapped IPv4 is IPv4
        {"192.0.2.7", "192.0.2.8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(limit_address(make_address(c.a)) == limit_address(make_address(c.b)), c.same);
    }
    AddressQuota quota(2);
    EXPECT_TRUE(quota.take(make_address("2001:db8::1")));
    EXPECT_TRUE(quota.take(make_address("2001:db8::2")));
    EXPECT_FALSE(quota.take(make_address("2001:db8::3")));
    EXPECT_TRUE(quota.take(make_address("2001:db8:0:1::1")));
}

TEST(RelayLimits, TargetsPerAddressAndMinute) {
    TargetScanLimit limit(2);
    const auto t0 = Clock::now();
    const auto a = make_address("198.51.100.1"), b = make_address("198.51.100.2");
    EXPECT_TRUE(limit.allow(a, "111111111", t0));
    EXPECT_TRUE(limit.allow(a, "222222222", t0));
    EXPECT_TRUE(limit.allow(a, "111111111", t0));  // named before: still fine
    EXPECT_FALSE(limit.allow(a, "333333333", t0));
    EXPECT_TRUE(limit.allow(b, "333333333", t0));
    // A minute later the address starts afresh; the sweep forgets spent minutes.
    EXPECT_TRUE(limit.allow(a, "333333333", t0 + std::chrono::seconds(60)));
    limit.sweep(t0 + std::chrono::seconds(61));
    EXPECT_EQ(limit.addresses(), 1u);
    limit.sweep(t0 + std::chrono::seconds(121));
    EXPECT_EQ(limit.addresses(), 0u);
}
