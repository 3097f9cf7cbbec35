// What kelu-relay reads from strangers: a registration line, a role byte, the ID fields of a
// datagram and the frames of a stream. Whatever the bytes, nothing may read out of bounds, and
// what is accepted must be what the sides themselves would write.
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/messages.h"
#include "protocol/packet.h"
#include "relay_wire.h"

using namespace kelu;
using namespace kelu::relay_server;

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
bool id_or_empty(const std::string& id) { return id.empty() || is_session_id(id); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto r = parse_register_line(text)) {
        check(is_session_id(r->session_id) && r->port != 0);
        // The program's own writer gives a line that reads back the same, ticket included.
        const std::string line = protocol::build_register_line(*r);
        check(line.size() <= kMaxRegisterLine + 1 && line.back() == '\n');
        const auto again = parse_register_line(std::string_view(line).substr(0, line.size() - 1));
        check(again && again->session_id == r->session_id && again->role == r->role &&
              again->port == r->port && again->ticket == r->ticket);
    }
    if (size > 0) {
        if (const auto role = kelu::protocol::read_stream_role_byte(data[0]))
            check(kelu::protocol::stream_role_byte(*role) == data[0]);
    }
    if (const auto d = read_datagram(protocol::ByteView(data, size))) {
        check(d->payload.size() + 16 == size);
        if (d->ids_ok) {
            check(id_or_empty(d->id) && id_or_empty(d->client_id));
            protocol::Bytes payload;
            if (d->type == protocol::MessageType::Hello)
                payload = protocol::build_hello(d->id, d->client_id);
            else if (d->type == protocol::MessageType::HelloAck)
                payload = protocol::build_hello_ack(d->id, d->client_id);
            else
                payload = protocol::build_host_announce(d->id);
            const auto again = read_datagram(protocol::PacketBuilder()
                                                 .set_type(static_cast<std::uint8_t>(d->type))
                                                 .set_payload(payload)
                                                 .build());
            check(again && again->ids_ok && again->id == d->id);
        }
    }
    // The frame tracker, fed the same bytes in two pieces, agrees with itself.
    FrameTracker whole, split;
    whole.consume(data, size);
    split.consume(data, size / 2);
    split.consume(data + size / 2, size - size / 2);
    check(whole.at_boundary() == split.at_boundary() && whole.lost() == split.lost());
    return 0;
}
