// Datagram routing: hosts announce their IDs, clients bind to a host with Hello, and from then
// on datagrams pass unchanged between a host and its accepted client.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "datagram_batch.h"
#include "fleet_directory.h"
#include "not_online_notice.h"
#include "relay_context.h"
#include "relay_wire.h"

namespace kelu::relay_server {

using asio::ip::udp;

struct HostEntry {
    udp::endpoint endpoint;
    Clock::time_point last_seen;
    // Client IDs named in Hellos to this host, each bound to the endpoint that said it. A
    // HelloAck goes to the endpoint bound to the client ID it names.
    std::unordered_map<std::string, udp::endpoint> client_by_id;
    // Bound clients that sent this host a datagram last, and a Hello last.
    std::optional<udp::endpoint> last_sender;
    std::optional<udp::endpoint> last_hello;
    // The client named by the host's latest encrypted HelloAck: a handshake under way, nothing
    // decided.
    std::optional<udp::endpoint> named;
    // The host marks its decision with a flagged HelloAck (older hosts do not).
    bool marks_acceptance = false;
    // The client this host accepted. Set when the host decides: its HelloAck flagged
    // "accepted"; from an encrypted host that never flags, its first sealed datagram after
    // naming the client; from an older host in clear text, its HelloAck (sent only once it has
    // accepted). Forgotten when the host accepts, refuses or (a host that never flags) names
    // another client, ends the session with a clear Bye, or the client falls silent. Meanwhile the
    // host's datagrams go to it and to nobody else, only its datagrams (and other clients' Hellos)
    // reach the host, its Hellos pass the host's limit, and only its address may register the
    // client side of this host's stream.
    std::optional<udp::endpoint> accepted;
    // The ticket the host presented with its latest stream registration (none from older
    // hosts): a client's stream registration must present the same.
    std::optional<protocol::StreamTicket> stream_ticket;
    // Hellos forwarded to this host: a token bucket, so strangers cannot flood it.
    double hello_tokens = 0;
    Clock::time_point hello_refill;
};

// The device key an ID was first announced with (the first bytes of its fingerprint). While the
// binding is fresh, an announce of that ID with another key, or with none, is refused: someone
// who copies the bytes can hold the ID but cannot finish a handshake as that device.
struct KeyBinding {
    protocol::AnnounceKey key{};
    Clock::time_point last_announce;
};
// A binding ends after this long without an announce of its ID, or when the operator clears it.
inline constexpr std::chrono::hours kKeyBindingLife{24};

struct ClientEntry {
    std::string host_id;
    std::string client_id;  // as its Hello named it (may be empty)
    Clock::time_point last_seen;
};

class DatagramRouter : public std::enable_shared_from_this<DatagramRouter> {
public:
    DatagramRouter(asio::io_context& io, RelayContext& ctx);

    bool open(const udp::endpoint& at, std::string& error);
    void start();
    void stop();
    // Forgets hosts and clients that fell silent, and key bindings past their life.
    void sweep(Clock::time_point now);
    // The operator's way out for a host that moved to another device key: forgets every
    // binding (the next announce of each ID binds it again). Returns how many there were.
    std::size_t clear_key_bindings();

    const HostEntry* host(const std::string& id) const;
    // The host's stream registration brought this ticket (nullopt: an older host's, none).
    void set_stream_ticket(const std::string& id, const std::optional<protocol::StreamTicket>& t);
    std::size_t host_count() const { return hosts_.size(); }
    // Fleet mode only; null for a single relay.
    const FleetDirectory* fleet() const { return fleet_.get(); }
    std::size_t client_count() const { return clients_.size(); }

private:
    using ClientMap = std::unordered_map<udp::endpoint, ClientEntry>;

    void receive();
    void receive_batch();
    void on_datagram(std::size_t n, const udp::endpoint& from);
    void on_announce(const std::string& id, const std::optional<protocol::AnnounceKey>& key,
                     const udp::endpoint& from, Clock::time_point now);
    // Fleet mode: claims the host in the directory and answers the announce.
    void claim(const std::string& id, const std::optional<protocol::AnnounceKey>& key, bool fresh,
               const udp::endpoint& from, Clock::time_point now);
    // False when the ID is bound to another key than the announce brings.
    bool key_allowed(const std::string& id, const std::optional<protocol::AnnounceKey>& key,
                     Clock::time_point now) const;
    void bind_key(const std::string& id, const std::optional<protocol::AnnounceKey>& key,
                  Clock::time_point now);
    void on_hello(std::size_t n, const DatagramView& d, const udp::endpoint& from,
                  Clock::time_point now);
    void on_host_datagram(std::size_t n, const DatagramView& d, const std::string& id, HostEntry& h,
                          Clock::time_point now);
    void forward(std::size_t n, const udp::endpoint& to);
    // Fleet mode: a datagram of the node's own to a Hello's sender (one a second at most).
    void answer_asker(const udp::endpoint& to, const protocol::Bytes& datagram);
    // Fleet mode: the directory binds `id` to another device key than its host here presented.
    void refuse_bound_host(const std::string& id, const protocol::AnnounceKey& bound);
    void drop(const char* why, const udp::endpoint& from);
    void add_host(const std::string& id, const udp::endpoint& at, Clock::time_point now);
    void remove_host(std::unordered_map<std::string, HostEntry>::iterator it);
    void forget_client(ClientMap::iterator c);
    bool take_hello_token(HostEntry& h, Clock::time_point now);
    void mark_accepted(HostEntry& h, const std::string& id, const udp::endpoint& client);
    bool bound_to(const std::optional<udp::endpoint>& ep, const std::string& host_id,
                  Clock::time_point now) const;

    RelayContext& ctx_;
    udp::socket socket_;
    std::vector<std::uint8_t> datagram_;
    udp::endpoint from_;
    // While a received batch is routed, forward() queues into it and the batch is sent at once.
    DatagramBatch batch_;
    bool routing_batch_ = false;

    std::unordered_map<std::string, HostEntry> hosts_;
    std::unordered_map<udp::endpoint, std::string> host_by_endpoint_;
    std::unordered_map<std::string, KeyBinding> key_bindings_;  // bounded: 4 x max hosts
    ClientMap clients_;
    AddressQuota hosts_per_address_;
    AddressQuota clients_per_address_;
    TargetScanLimit targets_per_address_;
    AddressRate hellos_per_address_;

    log::LogThrottle drop_log_;
    PeriodThrottle host_log_;    // hosts coming, moving, changing ID, expiring
    PeriodThrottle client_log_;  // clients binding, moving, expiring
    NotOnlineNotice not_online_;
    std::shared_ptr<FleetDirectory> fleet_;  // fleet mode only
};

}  // namespace kelu::relay_server
