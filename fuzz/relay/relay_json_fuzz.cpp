// The deployment file and relay texts come from outside: look-ups and resolution must never
// read out of bounds or crash, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "relay/relay_endpoint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"relay_host", "host", "udp_port", "KELU_UDP_PORT"}) {
        (void)kelu::relay::json_find_text(text, key);
        (void)kelu::relay::json_find_integer(text, key);
    }
    const auto e = kelu::relay::resolve_relay_endpoint(text);
    if (!text.empty() && e.host.empty()) __builtin_trap();  // only empty input means no relay
    return 0;
}
