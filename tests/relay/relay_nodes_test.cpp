// A fleet as devices see it: RelayHost lists, the nodes a name resolves to, where a host starts.
#include <gtest/gtest.h>

#include <map>

#include "relay/relay_nodes.h"

using namespace kelu::relay;
using kelu::config::AppConfig;

namespace {

std::vector<std::string> hosts(const std::vector<RelayEndpoint>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.host + ":" + std::to_string(n.udp_port));
    return out;
}

AppConfig with_relay_host(std::string text) {
    AppConfig c;
    c.RelayHost = std::move(text);
    return c;
}

}  // namespace

TEST(RelayNodes, OneNodeKeepsItsMeaning) {
    // What a stored single-node RelayHost meant before fleets, it means now.
    const std::string fallback = std::string(kelu::config::kDefaultRelayHost);
    const struct {
        const char* stored;
        std::string canonical;
    } cases[] = {
        {"relay.example.com:6000", "relay.example.com:6000"},
        {"10.1.2.3", "10.1.2.3:50400"},
        {"bad_name:6000", fallback + ":6000"},
        {" relay.example.com:6000", fallback + ":6000"},  // one word with a blank, as before
    };
    for (const auto& t : cases) {
        AppConfig c = with_relay_host(t.stored);
        normalize_relay_settings(c);
        EXPECT_EQ(c.RelayHost, t.canonical) << t.stored;
        ASSERT_EQ(configured_relay_nodes(c).size(), 1u) << t.stored;
        EXPECT_EQ(configured_relay_nodes(c).front(), configured_relay_endpoint(c)) << t.stored;
    }
}

TEST(RelayNodes, ListSharesThePortsAndStaysAList) {
    AppConfig c = with_relay_host("a.example.com:6000  b.example.com not_a_host 10.0.0.3:7000");
    normalize_relay_settings(c);
    // The first node's port is the fleet's; invalid words are dropped, the list is kept.
    EXPECT_EQ(c.RelayHost, "a.example.com:6000 b.example.com:6000 10.0.0.3:6000");
    EXPECT_EQ(
        hosts(configured_relay_nodes(c)),
        (std::vector<std::string>{"a.example.com:6000", "b.example.com:6000", "10.0.0.3:6000"}));
    EXPECT_EQ(configured_relay_endpoint(c).host, "a.example.com");
    EXPECT_EQ(configured_relay_nodes(c)[2].video_port, 6001);
    // Normalising again changes nothing.
    const std::string once = c.RelayHost;
    normalize_relay_settings(c);
    EXPECT_EQ(c.RelayHost, once);
}

TEST(RelayNodes, ExpansionIsTheSameOnEveryDevice) {
    const std::map<std::string, std::vector<std::string>> dns = {
        {"fleet.example.com", {"10.0.0.3", "10.0.0.1", "10.0.0.2"}},
        {"b.example.com", {"10.0.0.2"}},
    };
    const auto resolve = [&](const std::string& name) {
        const auto it = dns.find(name);
        return it == dns.end() ? std::vector<std::string>{} : it->second;
    };
    const auto nodes = expand_relay_nodes({make_relay_endpoint("fleet.example.com", 50400),
                                           make_relay_endpoint("b.example.com", 50400),
                                           make_relay_endpoint("gone.example.com", 50400)},
                                          resolve);
    // Sorted, one entry per address, a name that does not resolve kept as it is.
    EXPECT_EQ(hosts(nodes), (std::vector<std::string>{"10.0.0.1:50400", "10.0.0.2:50400",
                                                      "10.0.0.3:50400", "gone.example.com:50400"}));
}

TEST(RelayNodes, HostStartsAtItsHashAndMovesRound) {
    // FNV-1a 32: fixed values, so every version agrees where an ID starts.
    EXPECT_EQ(stable_id_hash(""), 0x811C9DC5u);
    EXPECT_EQ(stable_id_hash("123456789"), 0xBB86B11Cu);
    std::vector<RelayEndpoint> three;
    for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        three.push_back(make_relay_endpoint(a, 50400));
    NodeRotation r(three, "123456789");
    ASSERT_TRUE(r.fleet());
    const std::size_t start = stable_id_hash("123456789") % 3;
    EXPECT_EQ(r.current().host, three[start].host);
    EXPECT_EQ(r.advance().host, three[(start + 1) % 3].host);
    EXPECT_EQ(r.advance().host, three[(start + 2) % 3].host);
    EXPECT_EQ(r.advance().host, three[start].host);
    NodeRotation one({three[1]}, "123456789");
    EXPECT_FALSE(one.fleet());
    EXPECT_EQ(one.advance().host, "10.0.0.2");
}
