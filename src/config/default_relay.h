// The built-in relay that every fallback to "the default relay" uses. One place only.
#pragma once

#include <cstdint>

#include "protocol/relay_contract.h"

namespace kelu::config {

inline constexpr const char* kDefaultRelayHost = "relay.keludesk.net";
inline constexpr std::uint16_t kDefaultRelayUdpPort = protocol::kDefaultRelayUdpPort;
// kDefaultRelayHost + ":50400"
inline constexpr const char* kDefaultRelayAddress = "relay.keludesk.net:50400";

}  // namespace kelu::config
