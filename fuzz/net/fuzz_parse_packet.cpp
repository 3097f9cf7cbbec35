// parse_packet on arbitrary datagrams: never reads outside the view, and whatever it accepts
// rebuilds to the same bytes.
#include <cstdlib>
#include <cstring>

#include "protocol/packet.h"

using namespace kelu::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView datagram(data, size);
    const auto packet = parse_packet(datagram);
    if (!packet) return 0;
    // The size test must come first: for a shorter datagram the subtraction after it would wrap
    // around. The payload has to be a view that starts right behind the header and reaches the
    // end.
    if (size < kHeaderSize || packet->payload.size() != size - kHeaderSize ||
        packet->payload.data() != data + kHeaderSize)
        std::abort();
    const Bytes rebuilt = PacketBuilder()
                              .set_type(packet->header.type)
                              .set_channel(packet->header.channel())
                              .set_traffic_class(packet->header.traffic_class())
                              .set_sequence(packet->header.sequence)
                              .set_timestamp(packet->header.timestamp_us)
                              .set_payload(packet->payload)
                              .build();
    // Only the fields set above reach the builder. A header byte that the parser accepted but did
    // not expose through them would therefore show up as a difference here.
    if (rebuilt.size() != size || std::memcmp(rebuilt.data(), data, size) != 0) std::abort();
    return 0;
}
