// The deployment file and relay texts come from outside: reading them must never read out of
// bounds or crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay/deployment_file.h"
#include "relay/relay_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto deployed = kelu::relay::read_deployment_text(text)) {
        if (deployed->host.empty()) __builtin_trap();  // a named relay always has a host
    }
    const auto e = kelu::relay::resolve_relay_endpoint(text);
    if (!text.empty() && e.host.empty()) __builtin_trap();  // only empty input means no relay
    return 0;
}
