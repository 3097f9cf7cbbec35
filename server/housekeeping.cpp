/*
 * Runs three independent timers on the event loop: one expires silent peers, the other two log a
 * summary and a statistics line. Each handler does its work and then arms its timer again, so runs
 * of one timer never overlap, and a cancelled wait or ctx_.stopped ends the chain. Both log lines
 * are built from the snapshot that stats() gathers from the router, the pairings and the shared
 * counters.
 */
#include "housekeeping.h"

#include <algorithm>

#include "relay_log.h"
#include "relay_stats.h"

namespace kelu::relay_server {

// `pairing` and `files` have the same type, so swapping them would compile and mix up the video
// and file figures. The components are held by reference and must outlive the pending timers.
Housekeeping::Housekeeping(asio::io_context& io, RelayContext& ctx, DatagramRouter& router,
                           Signaling& signaling, VideoPairing& pairing,
                           VideoPairing& files)
    : ctx_(ctx),
      router_(router),
      signaling_(signaling),
      pairing_(pairing),
      files_(files),
      sweep_timer_(io),
      summary_timer_(io),
      stats_timer_(io) {}

void Housekeeping::start() {
    schedule_sweep();
    schedule_summary();
    schedule_stats();
}

// A handler already queued is not stopped by cancel(); it ends at its ctx_.stopped check.
void Housekeeping::stop() {
    sweep_timer_.cancel();
    summary_timer_.cancel();
    stats_timer_.cancel();
}

void Housekeeping::schedule_sweep() {
    const auto& o = ctx_.opt;
    const double shortest = std::min({o.host_ttl_s, o.client_ttl_s, o.pending_timeout_s,
                                      o.unpaired_timeout_s, o.stall_timeout_s});
    // A quarter of the shortest timeout keeps expiry from running much late: 2 s gives a sweep
    // every 0.5 s. The clamp turns 10 s into 1 s rather than 2.5 s, and 0.1 s into 0.05 s.
    const double every = std::clamp(shortest / 4, 0.05, 1.0);
    sweep_timer_.expires_after(seconds_of(every));
    auto self = shared_from_this();
    sweep_timer_.async_wait([this, self](asio::error_code ec) {
        if (ec || ctx_.stopped) return;
        // One time for all four sweeps, so they judge silence by the same instant.
        const auto now = Clock::now();
        router_.sweep(now);
        pairing_.sweep(now);
        files_.sweep(now);
        signaling_.sweep(now);
        schedule_sweep();
    });
}

RelayStats Housekeeping::stats() const {
    RelayStats s;
    s.hosts = router_.host_count();
    s.clients = router_.client_count();
    // Registrations and sessions are taken from the video pairing alone; the file pairing adds
    // only its connections.
    s.registrations = pairing_.registrations();
    s.video_connections = pairing_.connections();
    s.file_connections = files_.connections();
    s.sessions = pairing_.sessions();
    s.paired_sessions = pairing_.paired_sessions();
    s.datagrams_routed = ctx_.routed;
    s.datagrams_dropped = ctx_.dropped;
    s.bytes_forwarded = ctx_.bytes_forwarded;
    s.bytes_spliced = ctx_.bytes_spliced;
    s.pictures_forwarded = ctx_.pictures_forwarded;
    s.refused_connections = ctx_.refused_connections;
    s.log_lines_dropped = relay_log_dropped();
    s.refusals_by_reason = ctx_.refusals.all();
    s.drops_by_reason = ctx_.drops.all();
    // Null on a single relay, where the fleet fields keep their defaults.
    if (const FleetDirectory* f = router_.fleet()) {
        s.fleet = true;
        s.directory_up = f->up();
        s.owned_hosts = f->owned_hosts();
        s.redirects = f->redirects();
        s.lookups = f->lookups();
        s.redis_commands = f->redis_commands();
        s.redis_rtt_ms = f->redis_rtt_ms();
    }
    return s;
}

std::string Housekeeping::summary_line() const {
    const RelayStats s = stats();
    return "summary: hosts " + std::to_string(s.hosts) + ", clients " + std::to_string(s.clients) +
           ", sessions " + std::to_string(s.sessions) + " (" + std::to_string(s.paired_sessions) +
           " paired), video connections " + std::to_string(s.video_connections) +
           ", file connections " + std::to_string(s.file_connections) +
           ", datagrams routed " + std::to_string(s.datagrams_routed) + ", dropped " +
           std::to_string(s.datagrams_dropped) + ", bytes forwarded " +
           std::to_string(s.bytes_forwarded) + ", pictures forwarded " +
           std::to_string(s.pictures_forwarded) + ", connections refused " +
           std::to_string(s.refused_connections) + ", log lines dropped " +
           std::to_string(s.log_lines_dropped);
}

void Housekeeping::schedule_summary() {
    // Zero or less turns the line off: the timer is never armed.
    if (ctx_.opt.summary_interval_s <= 0) return;
    summary_timer_.expires_after(seconds_of(ctx_.opt.summary_interval_s));
    auto self = shared_from_this();
    summary_timer_.async_wait([this, self](asio::error_code ec) {
        if (ec || ctx_.stopped) return;
        info(summary_line());
        schedule_summary();
    });
}

// Each call moves the baseline, so a line asked for between two timer runs shortens the span the
// next one covers.
void Housekeeping::log_stats() {
    RelayStats now = stats();
    info(stats_line(now, last_stats_));
    // Replaced only after the line is built, which needs both the old and the new snapshot.
    last_stats_ = std::move(now);
}

void Housekeeping::schedule_stats() {
    if (ctx_.opt.stats_interval_s <= 0) return;
    stats_timer_.expires_after(seconds_of(ctx_.opt.stats_interval_s));
    auto self = shared_from_this();
    stats_timer_.async_wait([this, self](asio::error_code ec) {
        if (ec || ctx_.stopped) return;
        log_stats();
        schedule_stats();
    });
}

}  // namespace kelu::relay_server
