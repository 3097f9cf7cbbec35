/*
 * Composes console and status text from plain values; it prints nothing and keeps no state.
 * Optional parts are left out whole when their value is empty, so no label appears without its
 * value. The listen-failure functions share one opening phrase, which is how a status line is
 * later recognized by its text alone.
 */
#include "session/console_banner.h"

#include "platform/legacy_names.h"
#include "protocol/device_id.h"

namespace kelu::session {

namespace {

// Both written into the failure lines and searched for by is_listen_failure_status(), so a change
// of wording here keeps the two in step.
constexpr const char* kListenFailureStart = "Cannot listen on UDP port ";
constexpr const char* kOtherPortOffer = " Type another port under Local UDP and press Save.";

std::string relay_lines(const BannerRelay& relay) {
    return "Relay UDP: " + relay.host + ":" + std::to_string(relay.udp_port) + "\n" +
           "Relay TCP: " + relay.host + ":" + std::to_string(relay.video_port) + " (video+input)\n";
}

}  // namespace

std::string host_banner(const HostBanner& banner) {
    std::string text = "Kelu ID: " + protocol::format_device_id(banner.own_id) + "\n";
    if (!banner.fingerprint.empty()) text += "Device fingerprint: " + banner.fingerprint + "\n";
    text += "Listening UDP :" + std::to_string(banner.listen_port) + "\n";
    if (banner.relay) text += relay_lines(*banner.relay);
    return text + "Waiting for client...\n";
}

std::string client_banner(const ClientBanner& banner) {
    std::string text = std::string(platform::kConsoleProductName) + " Client v" + banner.version +
                       " [tcp-video]\n";
    // Without a relay the text ends here with the direct address, and target_id is not shown even
    // if it is set.
    if (!banner.relay) {
        return text + "Connecting to " + banner.host_address + ":" +
               std::to_string(banner.host_port) + "...\n";
    }
    text += relay_lines(*banner.relay);
    if (!banner.target_id.empty())
        text += "Target Kelu ID: " + protocol::format_device_id(banner.target_id) + "\n";
    return text;
}

std::string host_connected_line(const std::string& client_id, bool encrypted) {
    std::string line = "[host] client connected";
    if (!client_id.empty()) line += " from Kelu ID " + protocol::format_device_id(client_id);
    return line + (encrypted ? " (encrypted)\n" : " (NOT encrypted)\n");
}

// `cause` is used only when the port is not in use. Port 5000 with port_in_use set gives "Cannot
// listen on UDP port 5000: it is in use by another program."
std::string listen_failure_line(std::uint16_t port, bool port_in_use, const std::string& cause) {
    return kListenFailureStart + std::to_string(port) + ": " +
           (port_in_use ? std::string("it is in use by another program") : cause) + ".";
}

std::string listen_failure_status(std::uint16_t port, bool port_in_use, const std::string& cause) {
    return listen_failure_line(port, port_in_use, cause) + kOtherPortOffer;
}

bool is_listen_failure_status(const std::string& line) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. It accepts the plain failure line as well as the one with the offer.
    return line.rfind(kListenFailureStart, 0) == 0;
}

}  // namespace kelu::session
