// The deployment file ("deployed_ports.json" beside the executable, or in its "relay" folder)
// that an installer writes to point the program at its own relay.
#pragma once

#include <optional>
#include <string_view>

#include "relay/relay_endpoint.h"

namespace kelu::relay {

// The relay a deployment file's text names: "relay_host" ("host[:udp port]"), or else "host"
// with "KELU_UDP_PORT" or "udp_port"; then any of "KELU_SIGNALING_PORT", "KELU_UDP_PORT",
// "KELU_VIDEO_PORT" and "KELU_FILE_PORT" replaces the derived port (low 16 bits, as stored).
// Only the top-level object's members count. Ports may be JSON numbers or texts that start with
// a decimal number. Nothing when the text is not a JSON object or names no usable host.
std::optional<RelayEndpoint> read_deployment_text(std::string_view text);

}  // namespace kelu::relay
