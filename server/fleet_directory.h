// Fleet mode: the node's side of the directory the nodes share in Redis (docs/relay-fleet.md).
// It claims the hosts that announce here (leases, refreshed in pipelined batches), keeps each
// host ID with its device key across nodes, and places Hellos for hosts this node does not
// hold: a redirect to the node that holds the host, "not online", or, while Redis cannot be
// reached, "directory unavailable". Everything here runs on the event loop and only queues
// work for the Redis thread (RedisLink); nothing on the datagram path waits for Redis.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "redis_link.h"
#include "relay_context.h"

namespace kelu::relay_server {

// Redis keys of a fleet.
inline constexpr std::string_view kOwnerKeyPrefix = "kelu:host:";  // + ID -> "NODE ADDRESS:P"
inline constexpr std::string_view kKeyGenKey = "kelu:keygen";      // INCR clears every binding
// Binding of an ID to its device key: "kelu:key:" + generation + ":" + ID -> 32 hex digits.
inline constexpr std::string_view kBindingKeyPrefix = "kelu:key:";

class FleetDirectory : public std::enable_shared_from_this<FleetDirectory> {
public:
    struct Hooks {
        // Sends a datagram to a Hello's sender, at most one a second per sender.
        std::function<void(const asio::ip::udp::endpoint& to, const protocol::Bytes& datagram)>
            answer;
        // Redis holds the ID with another device key (or this announce had none): the node
        // lets the host go and refuses that key from now on.
        std::function<void(const std::string& id, const protocol::AnnounceKey& bound)> refused;
        // The bindings were cleared (SIGHUP on some node, or the Redis command).
        std::function<void()> bindings_cleared;
    };

    FleetDirectory(asio::io_context& io, RelayContext& ctx, Hooks hooks);
    ~FleetDirectory();
    void start();
    void stop();

    // A host's announce was accepted here. `fresh`: it is new at this node (or came back), so
    // its claim goes out at once rather than with the next refresh.
    void announced(const std::string& id, const std::optional<protocol::AnnounceKey>& key,
                   bool fresh, Clock::time_point now);
    // A Hello for a host this node does not hold: looked up, then answered.
    void place(const std::string& id, const asio::ip::udp::endpoint& from, bool follows_redirect,
               Clock::time_point now);
    // The operator cleared the bindings here: every node forgets them.
    void clear_bindings();
    void sweep(Clock::time_point now);

    bool up() const { return up_; }
    std::size_t owned_hosts() const { return owned_; }
    std::uint64_t redirects() const { return redirects_; }
    std::uint64_t lookups() const { return lookups_; }
    std::uint64_t redis_commands() const { return link_ ? link_->commands_sent() : 0; }
    double redis_rtt_ms() const { return link_ ? link_->last_rtt_ms() : 0; }

private:
    struct Asker {
        asio::ip::udp::endpoint from;
        bool follows_redirect = false;
    };
    struct Claim {
        Clock::time_point announced{};  // the host's latest announce here
        Clock::time_point sent{};       // the latest claim sent; zero: claim with the next one
        bool owned = false;             // Redis took the latest claim
    };
    void on_state(bool up, const std::string& cause);
    void schedule_flush();
    void flush();
    void flush_lookups();
    void answer(const std::string& id, const Asker& asker, const std::optional<std::string>& owner);
    void take_claims(const std::vector<std::string>& ids, bool ok,
                     const std::vector<RedisReply>& replies);
    void take_generation(const std::string& gen);
    // Every third of a lease: whether some node cleared the bindings (a node that refuses an
    // ID's announces locally sends no claims that would tell it).
    void schedule_generation_check();

    RelayContext& ctx_;
    Hooks hooks_;
    asio::steady_timer flush_timer_;
    asio::steady_timer generation_timer_;
    std::unique_ptr<RedisLink> link_;
    std::string owner_value_;  // "NODE ADDRESS:P"
    bool up_ = false;
    bool flush_scheduled_ = false;
    bool lookups_posted_ = false;

    std::unordered_map<std::string, std::optional<protocol::AnnounceKey>> due_claims_;
    std::unordered_map<std::string, Claim> claims_;
    std::size_t owned_ = 0;
    std::optional<std::string> generation_;
    // Lookups under way (their askers) and recent answers, so a burst of Hellos for one host
    // costs one lookup.
    std::unordered_map<std::string, std::vector<Asker>> waiting_;
    std::vector<std::string> to_look_up_;  // IDs of waiting_ not yet asked
    struct Known {
        std::optional<std::string> owner;  // "NODE ADDRESS:P"; empty: nobody holds the ID
        Clock::time_point until;
    };
    std::unordered_map<std::string, Known> known_;
    std::uint64_t redirects_ = 0;
    std::uint64_t lookups_ = 0;
    log::LogThrottle claim_log_;
};

}  // namespace kelu::relay_server
