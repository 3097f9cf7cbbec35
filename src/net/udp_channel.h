// The datagram endpoint: one UDP socket per side of a session, its peer, the sequence counter
// and the packet handler.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "net/endpoint.h"
#include "net/socket_handle.h"
#include "protocol/bytes.h"
#include "protocol/packet.h"

namespace kelu::net {

// Owns one UDP socket. Each object starts and cleans up the socket library for itself.
class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    void close();
    bool valid() const { return handle_ != kInvalidSocket; }
    SocketHandle handle() const { return handle_; }

private:
    SocketHandle handle_ = kInvalidSocket;
    bool winsock_started_ = false;
};

// Sends the whole view in one datagram; the peer's address is resolved on every call.
bool send_datagram(const UdpSocket& socket, const Endpoint& peer, protocol::ByteView bytes);
// Waits up to `timeout_ms` (0 polls) and receives one datagram; `source` gets its sender.
std::optional<protocol::Bytes> receive_datagram(const UdpSocket& socket, int timeout_ms,
                                                Endpoint& source);
// Same, into a caller's buffer of at least 65536 bytes; returns the datagram's length.
std::optional<std::size_t> receive_datagram_into(const UdpSocket& socket, int timeout_ms,
                                                 Endpoint& source, protocol::Bytes& buffer);
// How a port is shared with other sockets. A host's listening port is exclusive, so that
// no other process can bind it too and read the datagrams meant for this host.
enum class PortSharing { Reusable, Exclusive };
// Reusable: SO_REUSEADDR. Exclusive: SO_EXCLUSIVEADDRUSE on Windows, no sharing option
// elsewhere. Then type of service 0xB8 (expedited forwarding) and bind to 0.0.0.0:port.
[[nodiscard]] bool bind_udp(const UdpSocket& socket, std::uint16_t port,
                            PortSharing sharing = PortSharing::Reusable);

// Why a port could not be bound: held by another socket, or another cause in words.
struct BindFailure {
    bool port_in_use = false;
    std::string cause;
};

using PacketHandler = std::function<void(const protocol::ParsedPacket&, const Endpoint&)>;
// Turns a message into the datagram that goes on the wire once a session has keys: given the
// header the clear datagram would have (its sequence and time stamp already set), the message
// type and its payload. Empty: nothing is sent.
using DatagramSealer =
    std::function<protocol::Bytes(const protocol::PacketBuilder&, std::uint8_t, protocol::ByteView)>;

class UdpChannel {
public:
    // role 0: host (only the owner sets the peer); role 1: client (the peer is learned from
    // the first valid datagram while none is known).
    UdpChannel(int role, std::uint16_t local_port);
    UdpChannel(const UdpChannel&) = delete;
    UdpChannel& operator=(const UdpChannel&) = delete;

    [[nodiscard]] bool bind_local(PortSharing sharing = PortSharing::Reusable);
    // The same, saying why it failed.
    [[nodiscard]] std::optional<BindFailure> bind_local_or_failure(PortSharing sharing);
    void set_peer(const Endpoint& peer);
    Endpoint peer() const;
    void set_handler(PacketHandler handler);
    // The port the socket is bound to (useful after binding port 0); 0 when unknown.
    std::uint16_t bound_port() const;

    // Stamps and sends one message to the peer. False with no peer (no sequence number used),
    // for an oversized payload (its number stays used) and when the send fails.
    bool send_message(std::uint8_t type, protocol::ByteView payload, std::uint16_t traffic_class,
                      std::uint16_t channel);
    // The same, sealed by `seal` (see DatagramSealer); false when it gives nothing.
    bool send_sealed(std::uint8_t type, protocol::ByteView payload, std::uint16_t traffic_class,
                     std::uint16_t channel, const DatagramSealer& seal);
    // The same to another endpoint (an answer to an asker that is not the peer); the peer
    // stays as it is.
    bool send_message_to(const Endpoint& to, std::uint8_t type, protocol::ByteView payload,
                         std::uint16_t traffic_class, std::uint16_t channel);

    // Receives at most one datagram and hands it to the handler when it is valid.
    void poll_one(int timeout_ms);
    // Exactly `rounds` dispatch rounds; the first waits up to `first_timeout_ms`, the rest 0.
    void poll_burst(int rounds, int first_timeout_ms);
    // Handles the datagrams already waiting, at most `max`, without waiting; returns how many.
    int drain(int max);
    // For waiting on the socket together with other things (an event, a message queue).
    SocketHandle socket_handle() const { return socket_.handle(); }

private:
    protocol::PacketBuilder stamp_locked(std::uint8_t type, std::uint16_t traffic_class,
                                         std::uint16_t channel);
    bool send_locked(const Endpoint& to, std::uint8_t type, protocol::ByteView payload,
                     std::uint16_t traffic_class, std::uint16_t channel);
    PacketHandler current_handler() const;
    // False when no datagram came within the time-out.
    bool dispatch_round(const PacketHandler& handler, int timeout_ms, protocol::Bytes& buffer);

    const int role_;
    const std::uint16_t local_port_;
    Endpoint peer_;
    UdpSocket socket_;
    PacketHandler handler_;
    std::uint32_t next_sequence_ = 1;
    // Guards peer_, handler_, next_sequence_ and the socket calls made under it (bind and the
    // whole of send_message). Never held while waiting for or handling a datagram. Taken
    // before the log lock.
    mutable std::mutex mutex_;
};

}  // namespace kelu::net
