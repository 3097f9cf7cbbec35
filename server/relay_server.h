// kelu-relay: meets hosts and clients on one UDP port (datagram routing by device ID), a
// signaling TCP port (stream registrations) and a video TCP port (paired byte streams).
// Everything runs on one asio::io_context on one thread; no locks (the log's writer thread
// aside). Four parts share it: datagram routing, signaling, video pairing and housekeeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/relay_contract.h"

namespace asio {
class io_context;
}

namespace kelu::relay_server {

// How bytes move through the relay. Fast: video streams are spliced from socket to socket
// through a pipe and datagrams go in batches, where the system offers both (Linux); a failure
// there falls back to the portable path. Portable: streams are copied through a buffer and
// every datagram takes its own call, everywhere.
enum class Forwarding { Fast, Portable };

struct RelayOptions {
    std::string bind_address = "0.0.0.0";
    std::uint16_t udp_port = protocol::kDefaultRelayUdpPort;  // the other ports follow from it

    // Hosts announce every 3 s and ping every 2 s; clients ping every 2 s while connected.
    double host_ttl_s = 30;
    double client_ttl_s = 60;
    // Another endpoint may take over a host ID from a different address only once the
    // current endpoint has been silent this long, so a stranger cannot steal a live host.
    double host_takeover_s = 10;
    // Registrations waiting for their video connection, video connections waiting for their
    // registration or role byte, and signaling connections waiting for their line.
    double pending_timeout_s = 10;
    // A registered video connection waiting for the other side of its session.
    double unpaired_timeout_s = 60;
    // A forward that makes no progress this long means a reader stopped: the session is closed.
    double stall_timeout_s = 10;
    double summary_interval_s = 60;
    // The operator's counters (sessions, bytes, datagrams, refusals by reason); 0 = only on
    // request (SIGUSR1).
    double stats_interval_s = 0;
    Forwarding forwarding = Forwarding::Fast;
    // A Hello for an ID no host holds is answered "not online" only once the relay has run this
    // long: a relay that just (re)started has not yet heard every live host announce itself
    // (hosts announce every 3 s), and a client in a session would be told its host is gone.
    double not_online_after_s = 6;

    std::size_t max_hosts = 200000;
    std::size_t max_clients = 200000;
    std::size_t max_registrations = 20000;
    std::size_t max_video_connections = 40000;
    std::size_t max_signaling_connections = 1024;

    // What one source address may hold, so that it cannot crowd out everyone else: signaling
    // connections, video connections waiting for their registration (with registrations
    // waiting for their connection), host IDs announced and clients bound.
    std::size_t max_signaling_per_address = 16;
    std::size_t max_unregistered_per_address = 32;
    std::size_t max_hosts_per_address = 256;
    std::size_t max_clients_per_address = 256;
    // Hellos forwarded to one host: a steady rate per second and a burst (the accepted client
    // is never held back).
    double hello_rate = 10;
    double hello_burst = 20;
    // Hellos one source address may send, to any host: so that one stranger's flood leaves the
    // host's own allowance to everyone else.
    double hello_rate_per_address = 4;
    double hello_burst_per_address = 8;
    // Distinct host IDs one source address may name in its Hellos per minute: enough for a
    // person who mistypes, too few to scan the ID space for live hosts.
    std::size_t max_targets_per_minute = 10;
    // Descriptors kept free below the process limit.
    std::size_t descriptor_reserve = 64;
    // Per-direction forwarding buffer; only allocated while bytes are in flight.
    std::size_t forward_buffer_bytes = 64 * 1024;

    // A fleet of nodes sharing one directory in Redis (docs/relay-fleet.md); empty: a single
    // relay. "redis://HOST:PORT", this node's name, and the address and UDP port by which
    // hosts and clients reach it ("relay2.example.com:50400").
    std::string cluster;
    std::string node_name;
    std::string advertise;
    // How long a host's ownership lasts without a refresh; refreshed every third of it.
    double lease_s = 15;
};

struct RelayStats {
    std::size_t hosts = 0;
    std::size_t clients = 0;
    std::size_t registrations = 0;
    std::size_t video_connections = 0;
    std::size_t file_connections = 0;
    std::size_t sessions = 0;         // session IDs with at least one registered connection
    std::size_t paired_sessions = 0;  // both sides present
    std::uint64_t datagrams_routed = 0;
    std::uint64_t datagrams_dropped = 0;
    std::uint64_t bytes_forwarded = 0;
    std::uint64_t bytes_spliced = 0;  // of those, moved without a copy through the relay
    std::uint64_t pictures_forwarded = 0;
    std::uint64_t refused_connections = 0;
    std::uint64_t log_lines_dropped = 0;
    // Refused connections and registrations, and dropped datagrams, by reason.
    std::vector<std::pair<std::string, std::uint64_t>> refusals_by_reason;
    std::vector<std::pair<std::string, std::uint64_t>> drops_by_reason;
    // Fleet mode only (`fleet` false for a single relay).
    bool fleet = false;
    bool directory_up = false;
    std::size_t owned_hosts = 0;
    std::uint64_t redirects = 0;
    std::uint64_t lookups = 0;
    std::uint64_t redis_commands = 0;
    double redis_rtt_ms = 0;  // of the latest pipelined round trip
};

class RelayServer {
public:
    RelayServer(asio::io_context& io, RelayOptions options);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Binds the three ports and starts serving. False (with a reason) when a bind fails.
    bool start(std::string& error);
    // Closes every socket; the io_context then runs out of work.
    void stop();
    RelayStats stats() const;
    // Logs the stats line now (on the operator's request).
    void log_stats();
    // Forgets which device key each host ID was announced with (on the operator's request).
    void clear_key_bindings();

    class Impl;

private:
    void stop_quietly();
    std::shared_ptr<Impl> impl_;
};

}  // namespace kelu::relay_server
