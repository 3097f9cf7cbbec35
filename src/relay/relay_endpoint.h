// Where the relay is: address texts, the deployment file beside the executable, and keeping the
// relay fields of a configuration record consistent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"
#include "platform/executable_path.h"
#include "protocol/relay_contract.h"

namespace kelu::relay {

struct RelayEndpoint {
    std::string host;  // empty: no relay
    std::uint16_t signaling_port = protocol::relay_signaling_port(protocol::kDefaultRelayUdpPort);
    std::uint16_t udp_port = protocol::kDefaultRelayUdpPort;
    std::uint16_t video_port = protocol::relay_video_port(protocol::kDefaultRelayUdpPort);
    std::uint16_t file_port = protocol::relay_file_port(protocol::kDefaultRelayUdpPort);

    bool operator==(const RelayEndpoint&) const = default;
};

bool is_ipv4_text(std::string_view text);
bool is_valid_relay_host(std::string_view text);
RelayEndpoint make_relay_endpoint(std::string_view host, std::uint16_t udp_port);
RelayEndpoint resolve_relay_endpoint(std::string_view text);

// The endpoint a session uses: RelayHost resolved, then every non-zero configured port wins.
RelayEndpoint configured_relay_endpoint(const config::AppConfig& config);

// "KELU_RELAY" or "KELU_RELAY_HOST" set to a non-empty value.
bool relay_override_present();
// Folder of the running executable (UTF-8), empty when unknown.
using platform::executable_directory;
// The first deployment file that names a relay: <exe dir>/relay/deployed_ports.json, then
// <exe dir>/deployed_ports.json (see deployment_file.h for what it may hold).
std::optional<RelayEndpoint> load_deployed_relay();

bool apply_deployment_relay(config::AppConfig& config);
void canonicalize_relay_host(config::AppConfig& config);
void normalize_relay_settings(config::AppConfig& config);
// Applies the deployment (or built-in) relay and normalises; true when the effective relay
// changed. Changes nothing while an environment override is present.
bool relay_settings_changed(config::AppConfig& config);

}  // namespace kelu::relay
