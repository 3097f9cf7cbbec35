// A client's channel opening an arbitrary byte string as one sealed relay stream frame: what
// opens has consistent sizes, and the same frame never opens twice.
#include <cstdlib>

#include "fuzz_keys.h"
#include "secure/secure_channel.h"

using namespace kelu;
using namespace kelu::secure;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SecureChannel client(fuzz_session_keys(), Side::Client);
    const ByteView frame(data, size);
    const OpenedFrame opened = client.open_stream_frame(frame);
    if (opened.status != StreamOpen::Opened) {
        if (client.stream_failures() != 1) std::abort();
        return 0;
    }
    const std::size_t header = net::relay_header_size(opened.header.kind);
    const std::size_t fields = header - 8;
    if (opened.header.length != opened.data.size() ||
        header + kCounterSize + fields + opened.data.size() + 16 != size)
        std::abort();
    if (client.open_stream_frame(frame).status == StreamOpen::Opened) std::abort();
    return 0;
}
