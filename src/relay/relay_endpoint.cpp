/*
 * Turns relay text, stored ports and a deployment file into one endpoint and writes the outcome
 * back into AppConfig. A text gives a host and four ports derived from its UDP port; nonzero
 * stored ports then replace the derived ones one by one. A deployment file is tried before the
 * stored settings, and those before the built-in address. The functions that change AppConfig fill
 * in its ports before they call canonicalize_relay_host, which reads them to rebuild the host
 * text.
 */
#include "relay/relay_endpoint.h"

#include <cctype>

#include "platform/environment.h"
#include "platform/files.h"
#include "protocol/relay_contract.h"
#include "relay/deployment_file.h"
#include "relay/relay_nodes.h"

namespace kelu::relay {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string first_relay_word(std::string_view text) {
    const std::vector<std::string> words = relay_host_words(text);
    // A list's first node; a text of one word (or blanks only) is resolved as it stands.
    return words.size() > 1 ? words.front() : std::string(text);
}

// Zero means "not stored" and keeps the derived port. Each port stands alone: with
// "relay.example.com:6000" and only RelayVideoPort = 7000 stored, signaling stays 5999, UDP 6000
// and file 6002.
void apply_configured_ports(RelayEndpoint& e, const config::AppConfig& c) {
    if (c.RelaySignalingPort) e.signaling_port = c.RelaySignalingPort;
    if (c.RelayUdpPort) e.udp_port = c.RelayUdpPort;
    if (c.RelayVideoPort) e.video_port = c.RelayVideoPort;
    if (c.RelayFilePort) e.file_port = c.RelayFilePort;
}

}  // namespace

bool is_ipv4_text(std::string_view text) {
    int parts = 0;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = text.find('.', pos);
        const std::string_view part =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        // An empty part covers empty text as well as a leading, doubled or trailing dot: "1.2.3."
        // fails on its last part.
        if (part.empty()) return false;
        int value = 0;
        for (char c : part) {
            if (!is_digit(c)) return false;
            value = value * 10 + (c - '0');
            // Checking after each digit also bounds the sum: value is at most 255 before the next
            // digit, so it never exceeds 2559 however long the part is.
            if (value > 255) return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return parts == 4;
}

bool is_valid_relay_host(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    if (is_ipv4_text(text)) return true;
    bool dot = false;
    for (char c : text) {
        // std::isalnum is undefined for negative values, which a plain char above 127 can have.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '.') {
            dot = true;
        } else if (!(u < 128 && (std::isalnum(u) || c == '-'))) {
            return false;
        }
    }
    // A name needs at least one dot, so "localhost" is refused.
    return dot;
}

// An invalid host is replaced by the default one, but p is kept. All four ports exist only for p
// in 2..65533; beyond that the 16-bit casts wrap, and 65535 would give video port 0.
RelayEndpoint make_relay_endpoint(std::string_view host, std::uint16_t p) {
    RelayEndpoint e;
    e.host = is_valid_relay_host(host) ? std::string(host) : config::kDefaultRelayHost;
    e.signaling_port = protocol::relay_signaling_port(p);
    e.udp_port = p;
    e.video_port = protocol::relay_video_port(p);
    e.file_port = protocol::relay_file_port(p);
    return e;
}

// Exactly one colon separates host and port; a text with more colons fails the host test and ends
// at the built-in address. Empty text gives a default-constructed endpoint instead.
RelayEndpoint resolve_relay_endpoint(std::string_view text) {
    if (text.empty()) return RelayEndpoint{};
    const std::size_t first = text.find(':');
    if (first != std::string_view::npos && first == text.rfind(':')) {
        const std::string_view host = text.substr(0, first);
        const std::string_view port_text = text.substr(first + 1);
        // The built-in address must itself resolve, with a host before its colon or as a valid
        // host alone, or this recursion would not end.
        if (host.empty()) return resolve_relay_endpoint(config::kDefaultRelayAddress);
        std::uint16_t port = config::kDefaultRelayUdpPort;
        // Five characters keep a number at 99999 or less. A port that is missing, too long, not
        // numeric or out of range leaves the default port in place and does not reject the host.
        if (!port_text.empty() && port_text.size() <= 5) {
            bool digits = true;
            unsigned value = 0;
            for (char c : port_text) {
                digits = digits && is_digit(c);
                // For a character that is no digit this adds a meaningless amount, which is
                // harmless in unsigned arithmetic because digits is then false and value is
                // dropped.
                value = value * 10 + static_cast<unsigned>(c - '0');
            }
            if (digits && protocol::is_relay_udp_port(value))
                port = static_cast<std::uint16_t>(value);
        }
        return make_relay_endpoint(host, port);
    }
    if (is_valid_relay_host(text)) return make_relay_endpoint(text, config::kDefaultRelayUdpPort);
    return resolve_relay_endpoint(config::kDefaultRelayAddress);
}

RelayEndpoint configured_relay_endpoint(const config::AppConfig& c) {
    // A fleet's list names its first node first; one node is the whole text, as always.
    RelayEndpoint e = resolve_relay_endpoint(first_relay_word(c.RelayHost));
    apply_configured_ports(e, c);
    return e;
}

bool relay_override_present() {
    return !platform::environment_value("KELU_RELAY").empty() ||
           !platform::environment_value("KELU_RELAY_HOST").empty();
}

std::optional<RelayEndpoint> load_deployed_relay() {
    const std::string dir = executable_directory();
    if (dir.empty()) return std::nullopt;
    // The "relay" folder comes first, so its file wins when both exist.
    const std::string candidates[] = {
        dir + platform::kPathSeparator + "relay" + platform::kPathSeparator + "deployed_ports.json",
        dir + platform::kPathSeparator + "deployed_ports.json",
    };
    for (const std::string& path : candidates) {
        const std::string text = platform::read_whole_file(path);
        if (text.empty()) continue;
        // A file that names no usable relay does not end the search; the next candidate is still
        // tried.
        if (auto e = read_deployment_text(text)) return e;
    }
    return std::nullopt;
}

bool apply_deployment_relay(config::AppConfig& c) {
    RelayEndpoint e;
    if (auto deployed = load_deployed_relay()) {
        e = *deployed;
    } else if (!c.RelayHost.empty()) {
        // The stored settings outrank the built-in relay: an administrator's "host:port" keeps
        // its port, and ports stored beside it keep theirs.
        e = configured_relay_endpoint(c);
    } else {
        e = resolve_relay_endpoint(config::kDefaultRelayAddress);
    }
    // Nothing has been written to c up to here, so a false result leaves the settings as they
    // were.
    if (e.host.empty()) return false;
    c.RelayServerHost = e.host;
    c.RelayUdpPort = e.udp_port;
    c.RelaySignalingPort = e.signaling_port;
    c.RelayVideoPort = e.video_port;
    c.RelayFilePort = e.file_port;
    canonicalize_relay_host(c);
    c.UseRelay = true;
    return true;
}

void canonicalize_relay_host(config::AppConfig& c) {
    // Taken before RelayHost is rewritten below, so it reflects the text the caller passed in.
    const RelayEndpoint r = configured_relay_endpoint(c);
    // Every node of a list in the same form, with the ports the nodes share.
    std::string list;
    for (const RelayEndpoint& node : configured_relay_nodes(c))
        list += (list.empty() ? "" : " ") + node.host + ":" + std::to_string(node.udp_port);
    c.RelayHost = list;
    if (c.RelayServerHost.empty()) c.RelayServerHost = r.host;
}

// Fills only what is still zero or empty. Afterwards the ports count as stored, so a later change
// of the port in RelayHost alone does not move the endpoint from configured_relay_endpoint.
void normalize_relay_settings(config::AppConfig& c) {
    RelayEndpoint r = resolve_relay_endpoint(first_relay_word(c.RelayHost));
    if (r.host.empty()) {
        r = resolve_relay_endpoint(config::kDefaultRelayAddress);
        c.RelayHost = config::kDefaultRelayAddress;
    }
    if (!c.RelayUdpPort) c.RelayUdpPort = r.udp_port;
    if (!c.RelaySignalingPort) c.RelaySignalingPort = r.signaling_port;
    if (!c.RelayVideoPort) c.RelayVideoPort = r.video_port;
    if (!c.RelayFilePort) c.RelayFilePort = r.file_port;
    if (c.RelayServerHost.empty()) c.RelayServerHost = r.host;
    canonicalize_relay_host(c);
}

// Besides comparing, this updates c: deployment and defaults are applied even when the result is
// false. Only an override from the environment leaves c untouched.
bool relay_settings_changed(config::AppConfig& c) {
    if (relay_override_present()) return false;
    // The old endpoint has to be captured first, since the next two calls change the fields it is
    // computed from.
    const RelayEndpoint before = configured_relay_endpoint(c);
    apply_deployment_relay(c);
    normalize_relay_settings(c);
    return !(before == configured_relay_endpoint(c));
}

}  // namespace kelu::relay
