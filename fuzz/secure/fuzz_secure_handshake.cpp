// The host's and the client's handshake readers on arbitrary bytes. The first byte picks the
// message: 0 a Hello for the host, 1 a HelloAck for a client that sent its Hello, 2 a
// HelloFinish for a host that answered a real Hello.
#include <cstdlib>

#include "secure/client_handshake.h"
#include "secure/host_handshake.h"

using namespace kelu;
using namespace kelu::secure;

namespace {
crypto::KeyPair fixed_pair(std::uint8_t seed) {
    crypto::Key k{};
    k.fill(seed);
    auto pair = crypto::key_pair_from_private(k);
    if (!pair) std::abort();
    return *pair;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const crypto::KeyPair host_key = fixed_pair(1), client_key = fixed_pair(2);
    const ByteView input(data + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            HostHandshake host(host_key, "123456789");
            const auto r = host.read_hello(input);
            if (r.ok() && hello_form(input, protocol::MessageType::Hello) != HelloForm::Secure)
                std::abort();
            if (r.ok() && !host.make_hello_ack().ok()) std::abort();
            break;
        }
        case 1: {
            ClientHandshake client(client_key, "123456789", "987654321");
            if (!client.make_hello().ok()) std::abort();
            const auto r = client.read_hello_ack(input);
            // Only the host's own answer authenticates; random bytes never do.
            if (r.ok()) std::abort();
            break;
        }
        default: {
            ClientHandshake client(client_key, "123456789", "987654321");
            HostHandshake host(host_key, "123456789");
            if (!host.read_hello(*client.make_hello()).ok()) std::abort();
            if (!client.read_hello_ack(*host.make_hello_ack()).ok()) std::abort();
            const auto r = host.read_hello_finish(input);
            if (r.ok() || host.keys().ok()) std::abort();
            break;
        }
    }
    return 0;
}
