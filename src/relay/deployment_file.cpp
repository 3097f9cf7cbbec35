#include "relay/deployment_file.h"

#include <climits>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "config/default_relay.h"
#include "protocol/decimal.h"

namespace kelu::relay {
namespace {

using Json = nlohmann::json;

// A member of the top-level object that holds a text.
std::optional<std::string> text_member(const Json& file, const char* key) {
    const auto it = file.find(key);
    if (it == file.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A member that holds an int: a JSON number (a fraction is cut off) or a text read the way the
// C runtime reads one (leading blanks, a sign, digits; the rest ignored), as installers have
// written both.
std::optional<int> integer_member(const Json& file, const char* key) {
    const auto it = file.find(key);
    if (it == file.end()) return std::nullopt;
    double value = 0;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        value = static_cast<double>(it->get<std::int64_t>());
    } else if (it->is_number_unsigned()) {
        value = static_cast<double>(it->get<std::uint64_t>());
    } else if (it->is_number_float()) {
        value = std::trunc(it->get<double>());
    } else if (it->is_string()) {
        const auto v = protocol::parse_decimal(it->get_ref<const std::string&>());
        if (!v) return std::nullopt;
        value = static_cast<double>(*v);
    } else {
        return std::nullopt;
    }
    if (!(value >= INT_MIN && value <= INT_MAX)) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

std::optional<RelayEndpoint> read_deployment_text(std::string_view text) {
    const Json file = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!file.is_object()) return std::nullopt;
    RelayEndpoint e{};
    if (auto relay_host = text_member(file, "relay_host")) e = resolve_relay_endpoint(*relay_host);
    if (e.host.empty()) {
        if (auto host = text_member(file, "host")) {
            auto port = integer_member(file, "KELU_UDP_PORT");
            if (!port) port = integer_member(file, "udp_port");
            e = make_relay_endpoint(
                *host, port ? static_cast<std::uint16_t>(*port) : config::kDefaultRelayUdpPort);
        }
    }
    if (e.host.empty()) return std::nullopt;
    // Explicit ports in the file win over the derived ones (low 16 bits, as stored).
    const struct {
        const char* key;
        std::uint16_t RelayEndpoint::*port;
    } overrides[] = {{"KELU_SIGNALING_PORT", &RelayEndpoint::signaling_port},
                     {"KELU_UDP_PORT", &RelayEndpoint::udp_port},
                     {"KELU_VIDEO_PORT", &RelayEndpoint::video_port},
                     {"KELU_FILE_PORT", &RelayEndpoint::file_port}};
    for (const auto& o : overrides) {
        if (auto v = integer_member(file, o.key)) e.*o.port = static_cast<std::uint16_t>(*v);
    }
    return e;
}

}  // namespace kelu::relay
