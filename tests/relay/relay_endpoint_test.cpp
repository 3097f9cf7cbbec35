/*
 * Checks how the relay's host and its four ports are worked out from an address text, a deployment
 * file, the stored settings and the built-in default, and which of them wins. The plain tests call
 * the parsing functions directly. Those of the DeploymentFile fixture write real files beside the
 * test executable and set environment variables, so they depend on the fixture to start from a
 * clean state. Expected endpoints come from ep(), which derives the ports from the UDP port as the
 * program does.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "relay/deployment_file.h"
#include "relay/relay_endpoint.h"
#include "platform/environment.h"

using namespace kelu::relay;
using kelu::config::AppConfig;
using kelu::config::kDefaultRelayHost;
using kelu::platform::kPathSeparator;

namespace {
// An empty value removes the variable. _putenv_s does this by itself, but setenv would leave a
// variable that exists with an empty text, so unsetenv is called instead.
void set_env(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    if (*value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

// Takes an int so that the tables can hold plain numbers. The other ports follow from the UDP
// port: 6000 gives 5999 for signaling, 6001 for video and 6002 for files.
RelayEndpoint ep(std::string host, int udp) {
    return make_relay_endpoint(host, static_cast<std::uint16_t>(udp));
}

// The loader looks for its file beside the running program, which is the test executable here.
std::string file_beside_exe(const char* relative) {
    return executable_directory() + kPathSeparator + relative;
}
}  // namespace

TEST(RelayEndpoint, Resolve) {
    // 249 + 4 = 253 characters is the longest name accepted. Just the total is limited: a single
    // label of 249 characters passes.
    const std::string name253 = std::string(249, 'a') + ".com";
    const std::string name254 = std::string(250, 'a') + ".com";
    struct Case {
        std::string text;
        std::string host;
        int udp;
    };
    // Host and port fall back separately: a bad host keeps a good port, and a bad port becomes
    // 50400 while the host stays. Usable ports run from 2 to 65533, because the signaling port is
    // one lower and the file port two higher (65533 + 2 = 65535). An IPv6 literal is not split at
    // its last colon, otherwise fe80::1:2 would yield port 2.
    const Case cases[] = {
        {"relay.example.net:6000", "relay.example.net", 6000},
        {"relay.example.net", "relay.example.net", 50400},
        {"10.1.2.3:1", "10.1.2.3", 50400},
        {"10.1.2.3:2", "10.1.2.3", 2},
        {"10.1.2.3:65533", "10.1.2.3", 65533},
        {"10.1.2.3:65534", "10.1.2.3", 50400},
        {"10.1.2.3:+6000", "10.1.2.3", 50400},
        {"10.1.2.3:", "10.1.2.3", 50400},
        {"10.1.2.3:99999999999", "10.1.2.3", 50400},
        {"mybox:6000", kDefaultRelayHost, 6000},  // single label: not a host
        {"::1", kDefaultRelayHost, 50400},        // IPv6 literal
        {"fe80::1:2", kDefaultRelayHost, 50400},
        {":6000", kDefaultRelayHost, 50400},  // empty host: the built-in address
        {"bad_name.com:7000", kDefaultRelayHost, 7000},
        {"300.1.2.3", "300.1.2.3", 50400},  // not IPv4, but a valid name
        {name253, name253, 50400},
        {name254, kDefaultRelayHost, 50400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_relay_endpoint(c.text), ep(c.host, c.udp)) << c.text;
    }
    // An empty text leaves the host empty and does not bring in the built-in relay, though the
    // ports are still the default ones. The text :6000 in the table behaves differently.
    const RelayEndpoint none = resolve_relay_endpoint("");
    EXPECT_EQ(none.host, "");
    EXPECT_EQ(none.signaling_port, 50399);
    EXPECT_EQ(none.file_port, 50402);
    const RelayEndpoint e = resolve_relay_endpoint("relay.example.net:6000");
    EXPECT_EQ(e.signaling_port, 5999);
    EXPECT_EQ(e.video_port, 6001);
    EXPECT_EQ(e.file_port, 6002);
}

TEST(RelayEndpoint, HostChecks) {
    EXPECT_TRUE(is_ipv4_text("10.0.0.9"));
    // Leading zeros are allowed, up to three digits a part. A sign, an empty part or a number
    // above 255 is not.
    EXPECT_TRUE(is_ipv4_text("010.000.0.255"));
    EXPECT_FALSE(is_ipv4_text("10.0.0.256"));
    EXPECT_FALSE(is_ipv4_text("10.0.0"));
    EXPECT_FALSE(is_ipv4_text("10.0.0.1.2"));
    EXPECT_FALSE(is_ipv4_text("10..0.1"));
    EXPECT_FALSE(is_ipv4_text("+1.0.0.1"));
    EXPECT_TRUE(is_valid_relay_host("a-b.example"));
    // A name without a dot is refused, so a machine name from the local network cannot serve as a
    // relay host.
    EXPECT_FALSE(is_valid_relay_host("localhost"));
    EXPECT_FALSE(is_valid_relay_host("a b.com"));
    EXPECT_FALSE(is_valid_relay_host("r\xC3\xA9lais.example"));
    EXPECT_FALSE(is_valid_relay_host(""));
    EXPECT_TRUE(is_valid_relay_host(kDefaultRelayHost));
}

// What an installer may write, and what the program makes of it.
TEST(RelayEndpoint, DeploymentTexts) {
    // Changes one port of an expected endpoint, chosen by member pointer. The cast keeps the low
    // 16 bits, and e is a copy, so the caller's endpoint stays as it was.
    auto with = [](RelayEndpoint e, std::uint16_t RelayEndpoint::*port, int value) {
        e.*port = static_cast<std::uint16_t>(value);
        return e;
    };
    // The host is taken from relay_host, or from host if that is empty. A UDP port moves all four
    // ports, while the keys for signaling, video and file ports change just their own. Stored
    // numbers wrap: 70000 - 65536 = 4464, and -12 becomes 65536 - 12 = 65524. A fraction is cut
    // off, so 7000.9 gives 7000.
    const struct Case {
        const char* text;
        std::optional<RelayEndpoint> want;
    } cases[] = {
        {R"({"relay_host": "a.example.org:7000"})", ep("a.example.org", 7000)},
        {R"({"relay_host": "", "host":"10.0.0.9", "udp_port" : 7000})", ep("10.0.0.9", 7000)},
        // KELU_UDP_PORT wins over udp_port; numbers may be texts, with leading blanks.
        {R"({"host": "10.0.0.9", "udp_port": 7000, "KELU_UDP_PORT": "7100"})",
         ep("10.0.0.9", 7100)},
        {R"({"host": "10.0.0.9", "KELU_FILE_PORT": "  42"})",
         with(ep("10.0.0.9", 50400), &RelayEndpoint::file_port, 42)},
        // Stored as the low 16 bits; a value beyond int or a text with no number is ignored.
        {R"({"host": "10.0.0.9", "KELU_VIDEO_PORT": 70000})",
         with(ep("10.0.0.9", 50400), &RelayEndpoint::video_port, 4464)},
        {R"({"host": "10.0.0.9", "KELU_VIDEO_PORT": 99999999999, "udp_port": "abc"})",
         ep("10.0.0.9", 50400)},
        {R"({"host": "10.0.0.9", "KELU_SIGNALING_PORT": "-12x"})",
         with(ep("10.0.0.9", 50400), &RelayEndpoint::signaling_port, 65524)},
        {R"({"host": "10.0.0.9", "udp_port": 7000.9})", ep("10.0.0.9", 7000)},
        // A key name inside another member's text is not that key.
        {R"({"note": "\"relay_host\": \"evil.example.org:1\"", "host": "10.0.0.9"})",
         ep("10.0.0.9", 50400)},
        {R"({"note": "see \"host\": \"evil.example.org\""})", std::nullopt},
        {R"({"host": "10.0.0.9", "note": "\"KELU_UDP_PORT\": 1"})", ep("10.0.0.9", 50400)},
        // Only the top level counts; a key in a nested object is someone else's.
        {R"({"other": {"relay_host": "evil.example.org:1"}, "host": "10.0.0.9"})",
         ep("10.0.0.9", 50400)},
        // A text that is not a JSON object names nothing.
        {R"({"relay_host": "a.example.org:7000")", std::nullopt},
        {R"("relay_host": "a.example.org:7000")", std::nullopt},
        {R"(["relay_host", "a.example.org:7000"])", std::nullopt},
        {"", std::nullopt},
        {R"({"relay_host": 7000})", std::nullopt},
        {R"({"note": "no host here"})", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_deployment_text(c.text), c.want) << c.text;
    }
}

// Gives each test an empty starting point on disk and in the environment. It cleans up before the
// test as well as after it, because a run that was broken off may have left files behind. Two
// processes running these tests from one folder would remove each other's files.
class DeploymentFile : public testing::Test {
protected:
    void SetUp() override {
        set_env("KELU_RELAY", "");
        set_env("KELU_RELAY_HOST", "");
        cleanup();
    }
    void TearDown() override { cleanup(); }
    void cleanup() {
        // Neither call minds a missing file or folder, so cleanup() can run when nothing has been
        // written yet.
        std::filesystem::remove(file_beside_exe("deployed_ports.json"));
        std::filesystem::remove_all(file_beside_exe("relay"));
    }
    void write(const std::string& relative, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the loader runs. An earlier file is replaced. A missing folder is not created,
        // and the write would then do nothing without a word.
        std::ofstream(file_beside_exe(relative.c_str()), std::ios::binary) << text;
    }
};

TEST_F(DeploymentFile, HostAndPortsFromTheFile) {
    // With no file there is no endpoint at all, not the built-in one. Choosing a substitute is
    // left to the caller.
    EXPECT_EQ(load_deployed_relay(), std::nullopt);
    write("deployed_ports.json", R"({"relay_host": "", "host": "10.0.0.9", "udp_port": 7000})");
    EXPECT_EQ(load_deployed_relay(), ep("10.0.0.9", 7000));

    write(
        "deployed_ports.json",
        R"({"host": "10.0.0.9", "udp_port": 7000, "KELU_UDP_PORT": "7100", "KELU_VIDEO_PORT": 70000})");
    // ep() would give 7101 for video. The file sets that port itself, so it is replaced, and the
    // other three keep following 7100.
    RelayEndpoint e = ep("10.0.0.9", 7100);
    e.video_port = 4464;  // low 16 bits of 70000
    EXPECT_EQ(load_deployed_relay(), e);

    write("deployed_ports.json", R"({"note": "no host here"})");
    EXPECT_EQ(load_deployed_relay(), std::nullopt);
}

TEST_F(DeploymentFile, RelayFolderComesFirst) {
    write("deployed_ports.json", R"({"relay_host": "top.example.org:7000"})");
    // The folder has to exist before the file is written into it.
    std::filesystem::create_directory(file_beside_exe("relay"));
    write(std::string("relay") + kPathSeparator + "deployed_ports.json",
          R"({"relay_host": "sub.example.org:8000"})");
    EXPECT_EQ(load_deployed_relay(), ep("sub.example.org", 8000));
    // A file in the relay folder without a host is skipped for the next candidate.
    write(std::string("relay") + kPathSeparator + "deployed_ports.json", "{}");
    EXPECT_EQ(load_deployed_relay(), ep("top.example.org", 7000));
}

TEST_F(DeploymentFile, ApplyKeepsTheStoredHostAndTakesTheFilePorts) {
    write("deployed_ports.json", R"({"relay_host": "b.example.org:6000"})");
    AppConfig c;
    c.RelayHost = "a.example.org:5000";
    c.UseRelay = false;
    EXPECT_TRUE(apply_deployment_relay(c));
    // The two host settings part ways here: RelayServerHost takes the name from the file, while
    // RelayHost keeps its stored name and gets just the file's port, so a.example.org:5000 becomes
    // a.example.org:6000. The result is true because settings were changed.
    EXPECT_EQ(c.RelayServerHost, "b.example.org");
    EXPECT_EQ(c.RelaySignalingPort, 5999);
    EXPECT_EQ(c.RelayUdpPort, 6000);
    EXPECT_EQ(c.RelayVideoPort, 6001);
    EXPECT_EQ(c.RelayFilePort, 6002);
    EXPECT_EQ(c.RelayHost, "a.example.org:6000");
    EXPECT_TRUE(c.UseRelay);
}

TEST_F(DeploymentFile, WithoutAFileTheStoredRelayOutranksTheBuiltInOne) {
    // What a first run finds in a key an administrator filled in, and what it must leave.
    struct Case {
        const char* relay_host;
        std::uint16_t udp_port;  // stored RelayUdpPort (0: not set)
        const char* server_host;
        RelayEndpoint want;
        const char* want_relay_host;
        const char* want_server_host;
    };
    // The table keeps a bare pointer to this text, so the string has to live as long as the cases
    // do.
    const std::string builtin = std::string(kDefaultRelayHost) + ":50400";
    const Case cases[] = {
        {"relay.example.com:6000", 0, kDefaultRelayHost, ep("relay.example.com", 6000),
         "relay.example.com:6000", "relay.example.com"},
        {"127.0.0.1:45123", 0, "", ep("127.0.0.1", 45123), "127.0.0.1:45123", "127.0.0.1"},
        {"relay.example.com", 0, "", ep("relay.example.com", 50400), "relay.example.com:50400",
         "relay.example.com"},
        // A stored port beside the address is the stored setting too.
        {"relay.example.com:6000", 7000, "", ep("relay.example.com", 7000),
         "relay.example.com:7000", "relay.example.com"},
        // Nothing stored: the built-in relay.
        {"", 0, "", ep(kDefaultRelayHost, 50400), builtin.c_str(), kDefaultRelayHost},
    };
    // The port beside the address is used only if no port is stored: relay.example.com:6000 with a
    // stored 7000 ends up on 7000, and RelayHost is rewritten to match. A name without either gets
    // 50400.
    for (const Case& k : cases) {
        AppConfig c;
        c.UseRelay = false;
        c.RelayHost = k.relay_host;
        c.RelayServerHost = k.server_host;
        if (k.udp_port) {
            // Just the ports of this endpoint are used, its host is a filler. All four are stored,
            // as a complete setting would have them.
            RelayEndpoint ports = ep("x.example.org", k.udp_port);
            c.RelaySignalingPort = ports.signaling_port;
            c.RelayUdpPort = ports.udp_port;
            c.RelayVideoPort = ports.video_port;
            c.RelayFilePort = ports.file_port;
        }
        // This call writes the chosen relay back into c. The repeated call at the end of the loop
        // must then find nothing left to change, whichever source the relay came from.
        relay_settings_changed(c);
        EXPECT_TRUE(c.UseRelay) << k.relay_host;
        EXPECT_EQ(configured_relay_endpoint(c), k.want) << k.relay_host;
        EXPECT_EQ(c.RelayHost, k.want_relay_host);
        EXPECT_EQ(c.RelayServerHost, k.want_server_host) << k.relay_host;
        EXPECT_EQ(c.RelayUdpPort, k.want.udp_port) << k.relay_host;
        EXPECT_EQ(c.RelayFilePort, k.want.file_port) << k.relay_host;
        EXPECT_FALSE(relay_settings_changed(c)) << k.relay_host;  // settled
    }
}

TEST_F(DeploymentFile, EnvironmentOverrideLeavesTheSettingsAlone) {
    write("deployed_ports.json", R"({"relay_host": "b.example.org:6000"})");
    // The variable's presence is enough, its text is not examined here: x would be no valid relay
    // host. With it set, neither the file written above nor the default may touch the settings.
    set_env("KELU_RELAY", "x");
    EXPECT_TRUE(relay_override_present());
    AppConfig c;
    c.UseRelay = false;
    c.RelayHost = "a.example.org:5000";
    const AppConfig before = c;
    EXPECT_FALSE(relay_settings_changed(c));
    EXPECT_EQ(c.RelayHost, before.RelayHost);
    EXPECT_FALSE(c.UseRelay);
    // The port is still unset, so the default ports were not filled in either.
    EXPECT_EQ(c.RelayUdpPort, 0);
    set_env("KELU_RELAY", "");
    set_env("KELU_RELAY_HOST", "y");
    EXPECT_TRUE(relay_override_present());
}

TEST(RelaySettings, NormaliseFillsPortsAndCanonicalisesTheHost) {
    // Empty host fields stand for a configuration without a relay. Both receive the built-in host,
    // and RelayHost has the UDP port added to it.
    AppConfig c;
    c.RelayHost = "";
    c.RelayServerHost = "";
    normalize_relay_settings(c);
    EXPECT_EQ(c.RelayHost, std::string(kDefaultRelayHost) + ":50400");
    EXPECT_EQ(c.RelayServerHost, kDefaultRelayHost);
    EXPECT_EQ(c.RelaySignalingPort, 50399);
    EXPECT_EQ(c.RelayFilePort, 50402);

    AppConfig d;
    d.RelayHost = "relay.example.net";
    // The stored port completes the address that has none. The signaling port does not follow it,
    // which would give 6099.
    d.RelayUdpPort = 6100;
    normalize_relay_settings(d);
    EXPECT_EQ(d.RelayHost, "relay.example.net:6100");
    EXPECT_EQ(d.RelaySignalingPort, 50399);  // already-set ports stay as configured
    // A second pass must leave the address alone. It now carries its port, and adding another one
    // would spoil it.
    const AppConfig once = d;
    normalize_relay_settings(d);
    EXPECT_EQ(d.RelayHost, once.RelayHost);
}
