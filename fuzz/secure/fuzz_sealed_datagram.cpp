// A host's channel opening arbitrary datagrams: what opens has the sizes of its datagram, and
// nothing opens twice.
#include <cstdlib>

#include "fuzz_keys.h"
#include "secure/secure_channel.h"

using namespace kelu::secure;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SecureChannel host(fuzz_session_keys(), Side::Host);
    const ByteView datagram(data, size);
    const auto opened = host.open_datagram(datagram);
    if (!opened) return 0;
    if (opened->header.type != kTypeSealed ||
        opened->payload.size() + kSealedOverhead + kelu::protocol::kHeaderSize != size)
        std::abort();
    if (host.open_datagram(datagram)) std::abort();  // a replay
    return 0;
}
