/*
 * Sends and receives a session's datagrams over one UDP socket. Outgoing messages get a sequence
 * number and time stamp under the channel's mutex and leave before it is released. Incoming ones
 * are awaited without the mutex, parsed, and passed to a copy of the handler. A channel is bound
 * with bind_local() before its port is known to others, and the owner drives reception by calling
 * one of the polling methods.
 */
#include "net/udp_channel.h"

#include "net/socket_api.h"
#include "platform/monotonic.h"

namespace kelu::net {

namespace {
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
constexpr std::size_t kReceiveBufferSize = 65536;
// DSCP fills the upper six bits of the byte: 46 << 2 = 184 = 0xB8.
constexpr int kTypeOfService = 0xB8;  // DSCP 46, expedited forwarding
constexpr int kReceiveBufferBytes = 2 * 1024 * 1024;
constexpr int kSendBufferBytes = 1024 * 1024;
}  // namespace

// Does not throw: when no socket can be had, handle_ stays kInvalidSocket and valid() tells the
// caller.
UdpSocket::UdpSocket() {
    winsock_started_ = sys::startup();
    handle_ = sys::open_socket(SOCK_DGRAM, IPPROTO_UDP);
}

UdpSocket::~UdpSocket() { close(); }

// The socket is closed before the library is released. Both members are reset, so a second call,
// such as the destructor's after an explicit close(), does nothing and the start-up is undone only
// once.
void UdpSocket::close() {
    if (handle_ != kInvalidSocket) {
        sys::close_socket(handle_);
        handle_ = kInvalidSocket;
    }
    if (winsock_started_) {
        sys::cleanup();
        winsock_started_ = false;
    }
}

bool send_datagram(const UdpSocket& socket, const Endpoint& peer, protocol::ByteView bytes) {
    if (!socket.valid() || bytes.empty()) return false;
    sockaddr_in to{};
    if (!make_sockaddr(peer, peer.port, to)) return false;
    const long sent = sys::send_to(socket.handle(), bytes.data(), bytes.size(), to);
    // The sign is tested first, since a negative result cast to size_t would become a huge number.
    return sent >= 0 && static_cast<std::size_t>(sent) == bytes.size();
}

std::optional<std::size_t> receive_datagram_into(const UdpSocket& socket, int timeout_ms,
                                                 Endpoint& source, protocol::Bytes& buffer) {
    if (!socket.valid()) return std::nullopt;
    if (sys::wait_socket(socket.handle(), false, timeout_ms) <= 0) return std::nullopt;
    // Grows the buffer once and never shrinks it, so a burst reuses it without allocating. Bytes
    // past the returned length are left over from before and must not be read.
    if (buffer.size() < kReceiveBufferSize) buffer.resize(kReceiveBufferSize);
    sockaddr_in from{};
    // Errors include the reset Windows reports after an ICMP port-unreachable: nothing came.
    const long n = sys::receive_from(socket.handle(), buffer.data(), kReceiveBufferSize, from);
    // An empty datagram (n == 0) is consumed and reported just like an error.
    if (n <= 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) return std::nullopt;
    source.address = text;
    source.port = ntohs(from.sin_port);
    return static_cast<std::size_t>(n);
}

std::optional<protocol::Bytes> receive_datagram(const UdpSocket& socket, int timeout_ms,
                                                Endpoint& source) {
    protocol::Bytes buffer;
    const auto n = receive_datagram_into(socket, timeout_ms, source, buffer);
    if (!n) return std::nullopt;
    buffer.resize(*n);
    return buffer;
}

// Options are set before bind because the sharing options take effect at bind time. Only a failed
// bind or, on Windows, a refused exclusive option makes the result false.
bool bind_udp(const UdpSocket& socket, std::uint16_t port, PortSharing sharing) {
    if (!socket.valid()) return false;
    if (sharing == PortSharing::Reusable) {
        // Not essential; a refusal only costs the quick re-bind.
        sys::set_int_option(socket.handle(), SOL_SOCKET, SO_REUSEADDR, 1);
    } else {
#ifdef _WIN32
        // Without it Windows lets a socket with SO_REUSEADDR bind the same port and take
        // this socket's datagrams. Required: better no host than a shared port.
        if (sys::set_int_option(socket.handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1) != 0)
            return false;
#endif
    }
    // Not essential; a refusal only costs the marking.
    sys::set_int_option(socket.handle(), IPPROTO_IP, IP_TOS, kTypeOfService);
    // A video frame arrives as one burst of datagrams: room for a few whole frames, so that a
    // reader that is busy for a moment loses none of it. Not essential either.
    sys::set_int_option(socket.handle(), SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes);
    sys::set_int_option(socket.handle(), SOL_SOCKET, SO_SNDBUF, kSendBufferBytes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    return ::bind(sys::to_native(socket.handle()), reinterpret_cast<const sockaddr*>(&addr),
                  sizeof addr) == 0;
}

UdpChannel::UdpChannel(int role, std::uint16_t local_port) : role_(role), local_port_(local_port) {}

// The other method returns an empty optional for success, hence the negation.
bool UdpChannel::bind_local(PortSharing sharing) { return !bind_local_or_failure(sharing); }

std::optional<BindFailure> UdpChannel::bind_local_or_failure(PortSharing sharing) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bind_udp(socket_, local_port_, sharing)) return std::nullopt;
    // Read straight after the failure, before another system call can replace it.
    const int code = sys::last_error();
    return BindFailure{code == sys::kErrAddressInUse || code == sys::kErrAddressTaken,
                       socket_error_text(code)};
}

void UdpChannel::set_peer(const Endpoint& peer) {
    std::lock_guard<std::mutex> lock(mutex_);
    peer_ = peer;
}

Endpoint UdpChannel::peer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peer_;
}

// A burst or drain already running keeps the handler it copied at its start; the new one serves
// the next call.
void UdpChannel::set_handler(PacketHandler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::uint16_t UdpChannel::bound_port() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!socket_.valid()) return 0;
    return sys::local_port(socket_.handle());
}

bool UdpChannel::send_message(std::uint8_t type, protocol::ByteView payload,
                              std::uint16_t traffic_class, std::uint16_t channel) {
    // Held for the whole send so that sequence numbers follow the order on the wire.
    std::lock_guard<std::mutex> lock(mutex_);
    return send_locked(peer_, type, payload, traffic_class, channel);
}

// Draws on the same counter as send_message, so the peer sees a gap: if it got 7 and this message
// takes 8, the peer's next is 9.
bool UdpChannel::send_message_to(const Endpoint& to, std::uint8_t type, protocol::ByteView payload,
                                 std::uint16_t traffic_class, std::uint16_t channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    return send_locked(to, type, payload, traffic_class, channel);
}

bool UdpChannel::send_sealed(std::uint8_t type, protocol::ByteView payload,
                             std::uint16_t traffic_class, std::uint16_t channel,
                             const DatagramSealer& seal) {
    // seal runs with the mutex held, so it must not call a method of this channel that locks it:
    // std::mutex is not recursive and the thread would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (peer_.address.empty() || peer_.port == 0 || !seal) return false;
    // The number is taken before sealing and is not given back when seal returns nothing.
    const protocol::Bytes datagram = seal(stamp_locked(type, traffic_class, channel), type, payload);
    if (datagram.empty()) return false;
    return send_datagram(socket_, peer_, datagram);
}

// The caller must hold mutex_. Every call uses up a sequence number, which wraps to 0 after
// 4294967295. The time stamp keeps only the low 32 bits of the clock, so compare stamps by
// unsigned difference.
protocol::PacketBuilder UdpChannel::stamp_locked(std::uint8_t type, std::uint16_t traffic_class,
                                                 std::uint16_t channel) {
    protocol::PacketBuilder builder;
    builder.set_type(type)
        .set_channel(channel)
        .set_sequence(next_sequence_++)
        .set_timestamp(static_cast<std::uint32_t>(platform::monotonic_micros()))
        .set_traffic_class(traffic_class);
    return builder;
}

bool UdpChannel::send_locked(const Endpoint& to, std::uint8_t type, protocol::ByteView payload,
                             std::uint16_t traffic_class, std::uint16_t channel) {
    if (to.address.empty() || to.port == 0) return false;
    const protocol::Bytes datagram =
        stamp_locked(type, traffic_class, channel).build_with(payload);
    if (datagram.empty()) return false;
    return send_datagram(socket_, to, datagram);
}

// Returns a copy so that the handler runs without the mutex and may itself send or call set_peer()
// on this channel.
PacketHandler UdpChannel::current_handler() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handler_;
}

// The result says whether a datagram was taken, not whether it was valid, so drain() goes on past
// malformed ones.
bool UdpChannel::dispatch_round(const PacketHandler& handler, int timeout_ms,
                                protocol::Bytes& buffer) {
    Endpoint source;
    // Waits without mutex_, otherwise senders would be blocked for up to timeout_ms.
    const auto length = receive_datagram_into(socket_, timeout_ms, source, buffer);
    if (!length) return false;
    // With no handler the datagram is dropped unparsed, and no peer is learned from it.
    if (!handler) return true;
    const auto packet = protocol::parse_packet(protocol::ByteView(buffer.data(), *length));
    if (!packet) return true;
    if (role_ == 1) {
        // Only a datagram that parsed gets here, and a known peer is never replaced. The lock ends
        // with this block, before the handler is called.
        std::lock_guard<std::mutex> lock(mutex_);
        if (peer_.address.empty()) peer_ = source;
    }
    handler(*packet, source);
    return true;
}

void UdpChannel::poll_one(int timeout_ms) {
    protocol::Bytes buffer;
    dispatch_round(current_handler(), timeout_ms, buffer);
}

void UdpChannel::poll_burst(int rounds, int first_timeout_ms) {
    // One receive buffer and one copy of the handler serve every round of the burst; the
    // handler's view of a payload only lives until its round ends.
    const PacketHandler handler = current_handler();
    protocol::Bytes buffer;
    // The result is ignored, so an empty round does not end the burst: with rounds 4 and a first
    // time-out of 5, it waits up to 5 ms and then polls three times.
    for (int i = 0; i < rounds; ++i) dispatch_round(handler, i == 0 ? first_timeout_ms : 0, buffer);
}

int UdpChannel::drain(int max) {
    const PacketHandler handler = current_handler();
    protocol::Bytes buffer;
    int n = 0;
    while (n < max && dispatch_round(handler, 0, buffer)) ++n;
    // Malformed datagrams count too. With max 32 and five waiting, the sixth round finds nothing
    // and the result is 5; a max of 0 or less reads nothing.
    return n;
}

}  // namespace kelu::net
