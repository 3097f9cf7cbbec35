// The built-in relay that every fallback to "the default relay" uses. One place only.
#pragma once

#include <cstdint>

namespace kelu::config {

inline constexpr const char* kDefaultRelayHost = "relay.keludesk.net";
inline constexpr std::uint16_t kDefaultRelayUdpPort = 50400;
// kDefaultRelayHost + ":50400"
inline constexpr const char* kDefaultRelayAddress = "relay.keludesk.net:50400";

}  // namespace kelu::config
