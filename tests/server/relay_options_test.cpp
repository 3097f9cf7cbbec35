/*
 * Checks how relay command lines turn into RelayOptions, and which ones are refused with which
 * message. Both tests go through one helper that builds an argv and hands it to
 * parse_relay_options; the outcome comes back as a result code, the filled options and an error
 * text. The accepting test passes one options object through several calls, so later calls begin
 * with values left by earlier ones. The refusing test gives each table row a fresh object and
 * compares the error text exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay_options.h"

namespace kelu::relay_server {
namespace {

OptionsResult parse(std::vector<std::string> args, RelayOptions& options, std::string& error) {
    // The first entry stands in for the program name. The other pointers point into args, which is
    // a by-value copy, so they stay valid only until this function returns.
    std::vector<const char*> argv{"kelu-relay"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_relay_options(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(RelayOptions, ValuesInsideEachRangeAreTaken) {
    RelayOptions o;
    std::string error;
    // ASSERT rather than EXPECT, because the field checks below mean nothing if the parse failed.
    ASSERT_EQ(parse({"--port", "2", "--max-video-connections", "10000000", "--hello-rate", "3",
                     "--max-hosts-per-address", "+1", "--summary", "0", "--host-ttl", "0.5",
                     "--bind", "::", "--stats", "2.5", "--forwarding", "portable"},
                    o, error),
              OptionsResult::Run);
    // Exact comparison of doubles works here because 2.5, like 0.5, 3 and 6 below, has an exact
    // binary form.
    EXPECT_EQ(o.stats_interval_s, 2.5);
    EXPECT_EQ(o.forwarding, Forwarding::Portable);
    // 2 is the lowest port taken and 65534, further down, the highest: 1 and 65535 are refused in
    // the next test.
    EXPECT_EQ(o.udp_port, 2);
    EXPECT_EQ(o.max_video_connections, 10000000u);
    EXPECT_EQ(o.hello_rate, 3.0);
    // No burst was given on the command line; it follows the rate, here 3 giving 6.
    EXPECT_EQ(o.hello_burst, 6.0);
    EXPECT_EQ(o.max_hosts_per_address, 1u);
    // Zero is a legal summary interval, while --host-ttl refuses it.
    EXPECT_EQ(o.summary_interval_s, 0.0);
    EXPECT_EQ(o.host_ttl_s, 0.5);
    EXPECT_EQ(o.bind_address, "::");

    // The options enter this call holding Portable from the parse above.
    ASSERT_EQ(parse({"--port", "65534", "--forwarding", "fast"}, o, error), OptionsResult::Run);
    EXPECT_EQ(o.udp_port, 65534);
    EXPECT_EQ(o.forwarding, Forwarding::Fast);
    EXPECT_EQ(RelayOptions{}.forwarding, Forwarding::Fast);
    // Help is the result even after a valid option. Two lines on, the same word directly after
    // --bind is consumed as that option's value and the result is Run.
    EXPECT_EQ(parse({"--port", "80", "--help"}, o, error), OptionsResult::Help);
    EXPECT_EQ(parse({"-h"}, o, error), OptionsResult::Help);
    // Given twice, the last value counts; a value may look like an option.
    ASSERT_EQ(parse({"--port", "80", "--port", "81", "--bind", "--help"}, o, error),
              OptionsResult::Run);
    EXPECT_EQ(o.udp_port, 81);
    EXPECT_EQ(o.bind_address, "--help");

    ASSERT_EQ(parse({"--cluster", "redis://10.0.0.9", "--node", "relay-2", "--advertise",
                     "relay2.example.com:6000", "--lease", "30"},
                    o, error),
              OptionsResult::Run);
    // The URL named no port, so 6379 is the default filled in when the stored text is parsed.
    EXPECT_EQ(parse_redis_url(o.cluster)->port, 6379);
    EXPECT_EQ(o.node_name, "relay-2");
    EXPECT_EQ(o.lease_s, 30.0);
}

// Values are checked singly before the rules on combinations: "n 1" for --node is reported as a
// bad value, although --cluster is absent too.
TEST(RelayOptions, BadValuesAndUnknownOptionsAreRefusedWithTheReason) {
    struct Case {
        std::vector<std::string> args;
        OptionsResult result;
        // The whole expected message, also used as the trace label that identifies a failing row.
        const char* error;
    };
    // An unknown name followed by another argument gives "unknown option"; as the last argument it
    // gives "unknown option or missing value", the same text a known option without its value
    // gets.
    const Case cases[] = {
        {{"--port", "1"}, OptionsResult::BadValue, "bad value for --port: 1"},
        {{"--port", "65535"}, OptionsResult::BadValue, "bad value for --port: 65535"},
        {{"--port", "-50400"}, OptionsResult::BadValue, "bad value for --port: -50400"},
        {{"--port", "80x"}, OptionsResult::BadValue, "bad value for --port: 80x"},
        {{"--port", "0x50"}, OptionsResult::BadValue, "bad value for --port: 0x50"},
        {{"--port", ""}, OptionsResult::BadValue, "bad value for --port: "},
        // Would wrap to 80 if read into 16 bits without a check.
        {{"--port", "65616"}, OptionsResult::BadValue, "bad value for --port: 65616"},
        {{"--max-video-connections", "0"},
         OptionsResult::BadValue,
         "bad value for --max-video-connections: 0"},
        {{"--max-signaling-per-address", "10000001"},
         OptionsResult::BadValue,
         "bad value for --max-signaling-per-address: 10000001"},
        // Past 64 bits; a reader that wrapped would see 1 in the second.
        {{"--max-clients-per-address", "99999999999999999999"},
         OptionsResult::BadValue,
         "bad value for --max-clients-per-address: 99999999999999999999"},
        {{"--max-unregistered-per-address", "18446744073709551617"},
         OptionsResult::BadValue,
         "bad value for --max-unregistered-per-address: 18446744073709551617"},
        {{"--max-hosts-per-address", "-1"},
         OptionsResult::BadValue,
         "bad value for --max-hosts-per-address: -1"},
        {{"--hello-rate", "2.5"}, OptionsResult::BadValue, "bad value for --hello-rate: 2.5"},
        {{"--host-ttl", "0"}, OptionsResult::BadValue, "bad value for --host-ttl: 0"},
        {{"--summary", "86401"}, OptionsResult::BadValue, "bad value for --summary: 86401"},
        {{"--stall-timeout", "soon"},
         OptionsResult::BadValue,
         "bad value for --stall-timeout: soon"},
        {{"--forwarding", "splice"}, OptionsResult::BadValue, "bad value for --forwarding: splice"},
        {{"--forwarding", "Fast"}, OptionsResult::BadValue, "bad value for --forwarding: Fast"},
        {{"--stats", "-1"}, OptionsResult::BadValue, "bad value for --stats: -1"},
        {{"--ports", "50400"}, OptionsResult::BadOption, "unknown option --ports"},
        {{"--bind", "::", "--port"},
         OptionsResult::BadOption,
         "unknown option or missing value: --port"},
        {{"--ports"}, OptionsResult::BadOption, "unknown option or missing value: --ports"},
        {{"stray", "--port", "80"}, OptionsResult::BadOption, "unknown option stray"},
        // A fleet node needs its directory, its name and its address together.
        {{"--cluster", "redis://10.0.0.9:6379", "--node", "n1"},
         OptionsResult::BadValue,
         "--cluster needs --node and --advertise"},
        {{"--node", "n1", "--advertise", "10.0.0.1:50400"},
         OptionsResult::BadValue,
         "--node and --advertise belong to --cluster"},
        {{"--cluster", "http://10.0.0.9"},
         OptionsResult::BadValue,
         "bad value for --cluster: http://10.0.0.9"},
        {{"--cluster", "redis://10.0.0.9:0"},
         OptionsResult::BadValue,
         "bad value for --cluster: redis://10.0.0.9:0"},
        {{"--node", "n 1"}, OptionsResult::BadValue, "bad value for --node: n 1"},
        {{"--advertise", "10.0.0.1"},
         OptionsResult::BadValue,
         "bad value for --advertise: 10.0.0.1"},
        {{"--lease", "2"}, OptionsResult::BadValue, "bad value for --lease: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // Fresh for each row, so that neither a value nor a message left by one row can satisfy
        // the next.
        RelayOptions o;
        std::string error;
        EXPECT_EQ(parse(c.args, o, error), c.result);
        EXPECT_EQ(error, c.error);
        // A refused command line must leave the port at its default. In the "stray" row a valid
        // --port 80 follows the refused word and must not take effect.
        EXPECT_EQ(o.udp_port, RelayOptions{}.udp_port);
    }
}

}  // namespace
}  // namespace kelu::relay_server
