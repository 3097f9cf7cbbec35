/*
 * Checks how command-line arguments become settings, with no process started. Args stands in for
 * main's argc and argv. The first two tests cover the lookup of an option's value and the reading
 * of a port; the last two run whole command lines through prepare_host_config and
 * prepare_connect_config and look at the AppConfig they leave. Settings the arguments don't
 * replace must keep the values set beforehand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/command_line.h"

using namespace kelu::app;
using kelu::config::AppConfig;
using kelu::config::kDefaultRelayAddress;
using kelu::config::RunMode;

namespace {
// Holds pointers only, so the strings must outlive it; literals do. No null pointer follows the
// last argument as in main's argv, so readers must stop at argc.
struct Args {
    std::vector<const char*> v;
    Args(std::initializer_list<const char*> a) : v(a) {}
    int argc() const { return static_cast<int>(v.size()); }
    const char* const* argv() const { return v.data(); }
};
}  // namespace

TEST(CommandLine, FindOptionValue) {
    Args a{"exe", "--connect", "10.0.0.5", "--session", "-1-2-"};
    EXPECT_EQ(find_option_value(a.argc(), a.argv(), "--session"), "-1-2-");
    EXPECT_EQ(find_option_value(a.argc(), a.argv(), "--relay"), "");
    // An option in last place has no value and reads the same as an absent one: empty.
    Args last{"exe", "--host", "--relay"};
    EXPECT_EQ(find_option_value(last.argc(), last.argv(), "--relay"), "");
    Args twice{"exe", "--host", "--relay", "a", "--relay", "b"};
    EXPECT_EQ(find_option_value(twice.argc(), twice.argv(), "--relay"), "a");
    Args caps{"exe", "--host", "--RELAY", "a"};
    EXPECT_EQ(find_option_value(caps.argc(), caps.argv(), "--relay"), "");
    // The temporary Args lives until the full expression ends, so its argv stays valid during the
    // call.
    EXPECT_EQ(find_option_value(2, Args{"exe", "--relay"}.argv(), "--relay"), "");
}

TEST(CommandLine, ParsePortArgument) {
    // Leading digits count and the rest is dropped, so "6000abc" gives 6000. Results outside 1 to
    // 65535 give the fallback, 50410, even when the number overflows an int.
    const std::pair<const char*, int> cases[] = {
        {"6000", 6000},      {"6000abc", 6000}, {"  6001", 6001},     {"+6002", 6002},
        {"0", 50410},        {"70000", 50410},  {"-5", 50410},        {"abc", 50410},
        {"", 50410},         {"65535", 65535},  {"1", 1},             {"99999999999", 50410},
        {"2147483647", 50410},
    };
    for (auto [text, port] : cases) EXPECT_EQ(parse_port_argument(text, 50410), port) << text;
    EXPECT_EQ(parse_port_argument(nullptr, 1234), 1234);
}

TEST(CommandLine, HostForm) {
    struct Case {
        Args args;
        int port;
        bool relay_forced;
    };
    // The relay is forced only when --relay has a value: "anything" turns it on, a trailing
    // --relay does not.
    const Case cases[] = {
        {{"exe", "--host"}, 5555, false},
        {{"exe", "--host", "6000"}, 6000, false},
        {{"exe", "--host", "6000abc"}, 6000, false},
        {{"exe", "--host", "0"}, 5555, false},
        {{"exe", "--host", "70000"}, 5555, false},
        {{"exe", "--host", "port"}, 5555, false},
        {{"exe", "--host", "--relay", "anything"}, 5555, true},
        {{"exe", "--host", "7000", "--relay"}, 7000, false},
    };
    for (const auto& c : cases) {
        AppConfig cfg;
        // Mode and RemoteKeluId start out wrong for a host, so the checks fail unless the call
        // resets them.
        cfg.Port = 5555;
        cfg.Mode = RunMode::Client;
        cfg.RemoteKeluId = "123456789";
        cfg.UseRelay = false;
        cfg.RelayHost = "mine.example.org:6000";
        prepare_host_config(cfg, c.args.argc(), c.args.argv());
        EXPECT_EQ(cfg.Mode, RunMode::Host);
        EXPECT_EQ(cfg.RemoteKeluId, "");
        EXPECT_EQ(cfg.Port, c.port) << c.args.v.size();
        EXPECT_EQ(cfg.UseRelay, c.relay_forced);
        EXPECT_EQ(cfg.RelayHost, c.relay_forced ? kDefaultRelayAddress : "mine.example.org:6000");
    }
}

TEST(CommandLine, ConnectForm) {
    AppConfig cfg;
    cfg.Port = 5555;
    Args only{"exe", "--connect", "10.0.0.5"};
    prepare_connect_config(cfg, only.argc(), only.argv());
    EXPECT_EQ(cfg.Mode, RunMode::Client);
    EXPECT_EQ(cfg.HostIp, "10.0.0.5");
    EXPECT_EQ(cfg.Port, 5555);
    EXPECT_EQ(cfg.RemoteKeluId, "");

    // Reuses cfg from the first call, so 7000 must replace the 5555 kept there. The session ID
    // loses its dashes, and the relay's value is not taken as its address.
    Args full{"exe", "--connect", "not an address", "7000", "--session", "123-456-789",
              "--relay", "x.example.com"};
    prepare_connect_config(cfg, full.argc(), full.argv());
    EXPECT_EQ(cfg.HostIp, "not an address");
    EXPECT_EQ(cfg.Port, 7000);
    EXPECT_EQ(cfg.RemoteKeluId, "123456789");
    EXPECT_TRUE(cfg.UseRelay);
    EXPECT_EQ(cfg.RelayHost, kDefaultRelayAddress);
}
