// Figures for the datagram path:
//  1. messages per second through UdpChannel::send_message and poll_burst on loopback, against
//     plain datagrams through the same socket functions (no header, no lock, no parse);
//  2. the cost of cutting a 100000-byte frame into VideoChunk payloads, against one plain copy
//     of the frame.
// Usage: bench_net_datagram [seconds per measurement, default 1]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/socket_api.h"
#include "net/udp_channel.h"
#include "protocol/messages.h"

using namespace kelu::net;
using namespace kelu::protocol;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBurst = 24;  // the host's drain size

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `sent` counts send calls that reported success, and `received` counts what came out the other
// end. The rate is built from `received` alone, so lost datagrams lower it.
struct Rate {
    double per_second = 0;
    long long sent = 0;
    long long received = 0;
};

// Send kBurst messages, then drain them with one poll_burst(24, 0); repeat.
Rate channel_rate(std::size_t payload_size, double seconds) {
    // Port 0 lets the system pick free ports, so the receiver must be bound before `bound_port()`
    // can give the sender its peer.
    UdpChannel sender(0, 0), receiver(0, 0);
    // A failed bind yields an all-zero Rate: the slice adds no messages to the totals, though main
    // still counts the time it took.
    if (!sender.bind_local() || !receiver.bind_local()) return {};
    sender.set_peer({"127.0.0.1", receiver.bound_port()});
    long long received = 0;
    receiver.set_handler([&](const ParsedPacket&, const Endpoint&) { ++received; });
    const Bytes payload(payload_size, 0x5A);
    Rate r;
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        for (int i = 0; i < kBurst; ++i) r.sent += sender.send_message(48, payload, 0, 2) ? 1 : 0;
        receiver.poll_burst(kBurst, 0);
    }
    // The deadline is checked only between bursts, so the last burst can run past it; dividing by
    // the measured time instead of `seconds` keeps the rate right.
    const double took = seconds_since(start);
    r.received = received;
    r.per_second = static_cast<double>(received) / took;
    return r;
}

// The same pattern with prebuilt datagrams and no channel around the sockets.
Rate plain_rate(std::size_t payload_size, double seconds) {
    UdpSocket a, target;
    if (!bind_udp(a, 0) || !bind_udp(target, 0)) return {};
    const Endpoint to{"127.0.0.1", sys::local_port(target.handle())};
    // Built once, before the clock starts, so the loop pays for the socket calls and not for
    // assembling the datagram.
    const Bytes datagram = PacketBuilder().set_payload(Bytes(payload_size, 0x5A)).build();
    Bytes buffer(65536);
    Endpoint source;
    Rate r;
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        for (int i = 0; i < kBurst; ++i) r.sent += send_datagram(a, to, datagram) ? 1 : 0;
        // One receive attempt per datagram sent, each with a zero timeout. An attempt that finds
        // nothing adds 0, and a late datagram can still be counted in a later round.
        for (int i = 0; i < kBurst; ++i)
            r.received += receive_datagram_into(target, 0, source, buffer) ? 1 : 0;
    }
    r.per_second = static_cast<double>(r.received) / seconds_since(start);
    return r;
}

// Mean cost of one call in microseconds. The clock is read once per 64 calls, which keeps its own
// cost out of very short functions: 640 calls in 0.002 s give 0.002 * 1e6 / 640 = 3.125 us.
template <typename F>
double micros_per_call(F&& f, double seconds) {
    long long calls = 0;
    const auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        for (int i = 0; i < 64; ++i) f();
        calls += 64;
    }
    return seconds_since(start) * 1e6 / static_cast<double>(calls);
}

// Volatile, so every read and write of it must really happen; feeding results into it stops the
// optimizer from dropping the measured work.
volatile std::size_t g_sink = 0;

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::printf("datagram path, loopback, bursts of %d, %.1f s per figure\n", kBurst, seconds);
    // The two sides are measured in alternating slices so that load from elsewhere on the
    // machine falls on both alike.
    constexpr int kSlices = 10;
    for (std::size_t size : {std::size_t{0}, std::size_t{11}, kVideoChunkSize}) {
        Rate channel, plain;
        double channel_seconds = 0, plain_seconds = 0;
        for (int i = 0; i < kSlices; ++i) {
            // The clock runs around the whole call, so creating and binding the sockets counts for
            // both sides alike. With the default of 1 s, each slice sends for 0.1 s.
            const auto a = Clock::now();
            const Rate c = channel_rate(size, seconds / kSlices);
            channel_seconds += seconds_since(a);
            const auto b = Clock::now();
            const Rate p = plain_rate(size, seconds / kSlices);
            plain_seconds += seconds_since(b);
            channel.sent += c.sent;
            channel.received += c.received;
            plain.sent += p.sent;
            plain.received += p.received;
        }
        // Total messages over total time, which replaces averaging the slices' own `per_second`
        // values.
        channel.per_second = static_cast<double>(channel.received) / channel_seconds;
        plain.per_second = static_cast<double>(plain.received) / plain_seconds;
        std::printf(
            "  payload %4zu B: send_message+poll_burst %9.0f msg/s (%lld of %lld arrived); "
            "plain datagrams %9.0f msg/s; ratio %.2f\n",
            size, channel.per_second, channel.received, channel.sent, plain.per_second,
            plain.per_second > 0 ? channel.per_second / plain.per_second : 0.0);
    }

    Bytes frame(100000);
    // The cast keeps the low eight bits: i = 9 gives 279, stored as 23.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31);
    Bytes copy(frame.size());
    const double reference = micros_per_call(
        [&] {
            std::memcpy(copy.data(), frame.data(), frame.size());
            // The index depends on a volatile read, so the compiler can't know which byte is
            // needed and has to carry out the whole copy.
            g_sink = g_sink + copy[g_sink % copy.size()];
        },
        seconds);
    // The returned list is a temporary, so building and freeing it both fall inside the timed
    // call.
    const double as_list = micros_per_call(
        [&] { g_sink = g_sink + chunk_video_frame(frame, 1920, 1080, 1).size(); }, seconds);
    const double in_place = micros_per_call(
        [&] {
            // Reads one byte of each chunk during the callback and keeps no view afterwards, as
            // the buffer is reused between chunks.
            for_each_video_chunk(frame, 1920, 1080, 1, [&](ByteView chunk) {
                g_sink = g_sink + chunk[2];
                return true;
            });
        },
        seconds);
    std::printf("chunking a 100000-byte frame into %zu chunks:\n", video_chunk_count(frame.size()));
    std::printf("  chunk_video_frame (list of payloads): %8.2f us/frame (%.1fx one memcpy)\n",
                as_list, as_list / reference);
    std::printf("  for_each_video_chunk (reused buffer): %8.2f us/frame (%.1fx one memcpy)\n",
                in_place, in_place / reference);
    std::printf("  reference: one memcpy of the frame:    %8.2f us\n", reference);
    return 0;
}
