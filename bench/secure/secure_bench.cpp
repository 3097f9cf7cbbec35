// Figures for encrypted sessions, each against the clear-text work it wraps, measured in the
// same run:
//  1. a 900-byte video chunk datagram and a 12-byte input datagram: sealed and opened, against
//     building and parsing the clear datagram;
//  2. a 100 KB relay stream frame: sealed and opened, against one plain copy of the frame;
//  3. one whole handshake (three messages, both sides), for the connection set-up cost.
// Usage: bench_secure_seal [seconds per measurement, default 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/random.h"
#include "crypto/x25519.h"
#include "protocol/messages.h"
#include "secure/client_handshake.h"
#include "secure/host_handshake.h"
#include "secure/secure_channel.h"

using namespace kelu;
using namespace kelu::secure;
using Clock = std::chrono::steady_clock;

namespace {

volatile std::size_t g_sink = 0;  // keeps results alive

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `step` repeatedly for `seconds`; returns microseconds per call.
template <typename Step>
double micros_per(double seconds, Step&& step) {
    long long n = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        for (int i = 0; i < 16; ++i) step();
        n += 16;
    }
    return seconds_since(start) * 1e6 / static_cast<double>(n);
}

SessionKeys random_keys() {
    SessionKeys k;
    if (!crypto::random_bytes(k.client_to_host) || !crypto::random_bytes(k.host_to_client))
        std::abort();
    return k;
}

void datagram_figures(std::size_t inner_size, const char* what, double seconds) {
    const SessionKeys keys = random_keys();
    SecureChannel sender(keys, Side::Host), receiver(keys, Side::Client);
    const Bytes inner(inner_size, 0x5A);
    protocol::PacketBuilder header;
    header.set_channel(protocol::kChannelVideo).set_traffic_class(protocol::kTrafficVideo);

    const double clear = micros_per(seconds, [&] {
        const Bytes d = header.build_with(inner);
        g_sink = g_sink + protocol::parse_packet(d)->payload.size();
    });
    const double seal = micros_per(
        seconds, [&] { g_sink = g_sink + sender.seal_datagram(header, 16, inner).size(); });
    // Opening needs a new counter each time: seal a batch first, then open it.
    std::vector<Bytes> batch;
    for (int i = 0; i < 20000; ++i) batch.push_back(sender.seal_datagram(header, 16, inner));
    std::size_t next = 0;
    const double open = micros_per(seconds, [&] {
        if (next == batch.size()) {
            for (Bytes& d : batch) d = sender.seal_datagram(header, 16, inner);
            next = 0;
        }
        g_sink = g_sink + receiver.open_datagram(batch[next++])->payload.size();
    });
    std::printf(
        "%-30s clear build+parse %7.2f us   seal %7.2f us (%5.1fx)   open %7.2f us (%5.1fx)\n",
        what, clear, seal, seal / clear, open, open / clear);
}

void frame_figures(double seconds) {
    const SessionKeys keys = random_keys();
    SecureChannel sender(keys, Side::Host), receiver(keys, Side::Client);
    const Bytes jpeg(100 * 1000, 0x5A);
    const std::uint16_t values[6] = {1920, 1080};
    Bytes copy(jpeg.size());
    const double plain = micros_per(seconds, [&] {
        std::memcpy(copy.data(), jpeg.data(), jpeg.size());
        g_sink = g_sink + copy[g_sink % copy.size()];
    });
    const double seal = micros_per(seconds, [&] {
        g_sink = g_sink + sender.seal_stream_frame(net::RelayFrameKind::Full, values, jpeg).size();
    });
    const Bytes frame = sender.seal_stream_frame(net::RelayFrameKind::Full, values, jpeg);
    // Opening the same frame again is refused by the counter rule before the cipher runs; a
    // fresh receiver per frame measures the real work.
    const double open = micros_per(seconds, [&] {
        SecureChannel fresh(keys, Side::Client);
        g_sink = g_sink + fresh.open_stream_frame(frame).data.size();
    });
    const double mb = jpeg.size() / 1e6;
    std::printf(
        "%-30s plain copy %7.2f us   seal %7.2f us (%5.1fx, %6.0f MB/s)   open %7.2f us (%5.1fx, "
        "%6.0f MB/s)\n",
        "100 KB stream frame", plain, seal, seal / plain, mb / (seal * 1e-6), open, open / plain,
        mb / (open * 1e-6));
}

void handshake_figures(double seconds) {
    const crypto::KeyPair host_key = *crypto::generate_key_pair();
    const crypto::KeyPair client_key = *crypto::generate_key_pair();
    crypto::Key verifier{};
    const double us = micros_per(seconds, [&] {
        ClientHandshake client(client_key, "123456789", "987654321");
        HostHandshake host(host_key, "123456789");
        const bool ok = host.read_hello(*client.make_hello()).ok() &&
                        client.read_hello_ack(*host.make_hello_ack()).ok() &&
                        host.read_hello_finish(*client.make_hello_finish(verifier)).ok() &&
                        host.proof_matches(verifier);
        if (!ok) std::abort();
    });
    std::printf("%-30s %7.0f us for both sides\n", "whole handshake", us);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    datagram_figures(protocol::kVideoChunkSize, "900-byte video chunk datagram", seconds);
    datagram_figures(12, "12-byte input datagram", seconds);
    frame_figures(seconds);
    handshake_figures(seconds);
    return 0;
}
