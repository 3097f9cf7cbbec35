// The redirect a relay node sends a client, read as the client reads it: from any bytes, either
// nothing or a redirect whose address and port are usable as they stand, and which writes back
// to the very bytes it was read from.
#include <cstdlib>
#include <cstring>

#include "protocol/relay_contract.h"
#include "protocol/relay_fleet.h"

using namespace kelu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto r = protocol::read_relay_redirect(protocol::ByteView(data, size));
    if (!r) return 0;
    if (!protocol::is_redirect_address(r->address) || !protocol::is_relay_udp_port(r->udp_port) ||
        r->host_id.empty() || r->host_id.size() > 9)
        std::abort();
    const auto again = protocol::build_relay_redirect(*r);
    if (!again || again->size() > size || std::memcmp(again->data(), data, again->size()) != 0)
        std::abort();
    return 0;
}
