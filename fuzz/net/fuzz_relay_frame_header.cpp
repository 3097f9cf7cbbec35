// The relay stream's frame header reader on arbitrary bytes, fed the way the stream feeds it
// (growing prefixes), checking that lengths are bounded before anything would be allocated.
#include <cstdlib>
#include <cstring>

#include "net/relay_frame.h"

using namespace kelu::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RelayHeaderRead last;
    for (std::size_t n = 0; n <= size && n <= kRelayMaxHeaderSize; ++n) {
        const RelayHeaderRead r = read_relay_frame_header({data, n});
        if (r.needed > kRelayMaxHeaderSize) std::abort();
        if (r.status == RelayHeaderStatus::NeedMore && n >= r.needed) std::abort();
        if (r.status == RelayHeaderStatus::Complete) {
            const RelayFrameHeader& h = r.header;
            if (h.length == 0 || h.length > relay_length_limit(h.kind)) std::abort();
            if (r.needed != relay_header_size(h.kind) || n < r.needed) std::abort();
            // Writing the header back gives the bytes it was read from.
            std::uint8_t out[kRelayMaxHeaderSize];
            const std::size_t written = write_relay_frame_header(out, h.kind, h.length, h.values);
            if (written != r.needed || std::memcmp(out, data, written) != 0) std::abort();
        }
        // Once settled, more bytes never change the verdict.
        if (last.status != RelayHeaderStatus::NeedMore && r.status != last.status) std::abort();
        last = r;
    }
    return 0;
}
