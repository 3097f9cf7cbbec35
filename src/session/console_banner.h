// The lines the host and the client print on the console as they start and as a session
// begins. People read them, and scripts look for "Kelu ID:" and the relay lines, so their
// wording is kept as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelu::session {

// A relay as the banners show it: its name or address and its two ports.
struct BannerRelay {
    std::string host;
    std::uint16_t udp_port = 0;
    std::uint16_t video_port = 0;
};

struct HostBanner {
    std::string own_id;       // nine digits
    std::string fingerprint;  // empty without a device key
    std::uint16_t listen_port = 0;
    std::optional<BannerRelay> relay;
};

struct ClientBanner {
    std::string version;
    std::optional<BannerRelay> relay;
    std::string target_id;     // through a relay: the host asked for (digits; may be empty)
    std::string host_address;  // without a relay: the host's address and port
    std::uint16_t host_port = 0;
};

std::string host_banner(const HostBanner& banner);
std::string client_banner(const ClientBanner& banner);
// "[host] client connected from Kelu ID 111 222 333 (encrypted)"; the ID part only with an ID.
std::string host_connected_line(const std::string& client_id, bool encrypted);

// A host that cannot take its UDP port says so instead of listening: "Cannot listen on UDP port
// P: it is in use by another program." when another socket holds it, else with the cause.
std::string listen_failure_line(std::uint16_t port, bool port_in_use, const std::string& cause);
// The same on the sessions screen's status line, offering another port.
std::string listen_failure_status(std::uint16_t port, bool port_in_use, const std::string& cause);
bool is_listen_failure_status(const std::string& line);

}  // namespace kelu::session
