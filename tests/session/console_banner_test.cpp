// The console lines people and scripts read: the host's and the client's start banners and the
// host's line when a client connects, with and without a relay.
#include <gtest/gtest.h>

#include "session/console_banner.h"

using namespace kelu::session;

TEST(ConsoleBanner, HostBannerWithAndWithoutRelay) {
    // With no relay given, both relay lines drop out. The ID is passed as nine plain digits and
    // printed in groups of three.
    HostBanner lan{"123456789", "3f2a 9c01 77de 0b54", 50410, std::nullopt};
    EXPECT_EQ(host_banner(lan),
              "Kelu ID: 123 456 789\n"
              "Device fingerprint: 3f2a 9c01 77de 0b54\n"
              "Listening UDP :50410\n"
              "Waiting for client...\n");
    // An empty fingerprint drops its whole line rather than leaving a bare label. The relay's two
    // ports land on separate lines, 50400 for UDP and 50401 for TCP.
    HostBanner relay{"123456789", "", 50410, BannerRelay{"relay.example.com", 50400, 50401}};
    EXPECT_EQ(host_banner(relay),
              "Kelu ID: 123 456 789\n"
              "Listening UDP :50410\n"
              "Relay UDP: relay.example.com:50400\n"
              "Relay TCP: relay.example.com:50401 (video+input)\n"
              "Waiting for client...\n");
}

TEST(ConsoleBanner, ClientBannerNamesTheRelayAndTargetOrTheAddress) {
    ClientBanner relay;
    relay.version = "1.2.3";
    relay.relay = BannerRelay{"10.0.0.5", 21116, 21117};
    relay.target_id = "111222333";
    const std::string text = client_banner(relay);
    // Searching for a fragment leaves the text before " Client v" free to change. In the next
    // check the leading newline pins the start of a line, and the single string pins the order:
    // UDP, TCP, then target.
    EXPECT_NE(text.find(" Client v1.2.3 [tcp-video]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nRelay UDP: 10.0.0.5:21116\nRelay TCP: 10.0.0.5:21117 (video+input)\n"
                        "Target Kelu ID: 111 222 333\n"),
              std::string::npos)
        << text;

    ClientBanner lan;
    lan.version = "1.2.3";
    lan.host_address = "192.168.1.20";
    lan.host_port = 50410;
    const std::string direct = client_banner(lan);
    EXPECT_NE(direct.find("\nConnecting to 192.168.1.20:50410...\n"), std::string::npos) << direct;
    EXPECT_EQ(direct.find("Relay"), std::string::npos) << direct;
}

TEST(ConsoleBanner, ConnectedLineSaysWhoAndWhetherEncrypted) {
    EXPECT_EQ(host_connected_line("111222333", true),
              "[host] client connected from Kelu ID 111 222 333 (encrypted)\n");
    // An empty ID removes the whole "from Kelu ID" phrase.
    EXPECT_EQ(host_connected_line("", false), "[host] client connected (NOT encrypted)\n");
}

TEST(ConsoleBanner, ListenFailureSaysWhyAndOffersAnotherPort) {
    // The flag picks the reason: true gives fixed wording and drops the system's text, false
    // inserts that text and adds a full stop.
    EXPECT_EQ(listen_failure_line(50410, true, "Address already in use (10048)"),
              "Cannot listen on UDP port 50410: it is in use by another program.");
    EXPECT_EQ(listen_failure_line(7, false, "Network is down (10050)"),
              "Cannot listen on UDP port 7: Network is down (10050).");
    const std::string status = listen_failure_status(6000, true, "");
    // rfind from position 0 can match at index 0 alone, so this tests that the status starts with
    // the failure line.
    EXPECT_EQ(status.rfind(listen_failure_line(6000, true, ""), 0), 0u) << status;
    EXPECT_NE(status.find("another port"), std::string::npos) << status;
    EXPECT_TRUE(is_listen_failure_status(status));
    EXPECT_FALSE(is_listen_failure_status("Connecting to 123 456 789 through relay.example.com"));
}
