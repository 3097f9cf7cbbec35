/*
 * Counts events by reason and formats the operator's stats line. The line is built from two
 * snapshots, the current one and the previous one, and nothing is remembered here between calls,
 * so the caller has to keep the last snapshot.
 */
#include "relay_stats.h"

#include <cstdio>

namespace kelu::relay_server {

void ReasonCounts::count(std::string_view reason) {
    // The map's transparent comparison looks up the string_view directly; a string is built only
    // the first time a reason appears.
    if (auto it = counts_.find(reason); it != counts_.end())
        ++it->second;
    else
        counts_.emplace(std::string(reason), 1);
}

std::vector<std::pair<std::string, std::uint64_t>> ReasonCounts::all() const {
    // A copy, sorted by reason because the map is, so the order in the log stays the same from
    // line to line.
    return {counts_.begin(), counts_.end()};
}

namespace {

std::string with_change(std::uint64_t now, std::uint64_t before) {
    // 123 after 78 gives "123 (+45)". If the counter is lower than before, as 5 after 9, it is
    // taken to have begun again at zero and gives "5 (+5)" instead of a wrapped difference.
    return std::to_string(now) + " (+" + std::to_string(now >= before ? now - before : now) + ")";
}

std::string reasons(const std::vector<std::pair<std::string, std::uint64_t>>& counts) {
    if (counts.empty()) return "none";
    std::string s;
    for (const auto& [reason, n] : counts) {
        if (!s.empty()) s += ", ";
        s += reason + " " + std::to_string(n);
    }
    return s;
}

std::string fleet_part(const RelayStats& now, const RelayStats& previous) {
    // Empty for a single relay, so its line ends after the drops.
    if (!now.fleet) return {};
    char rtt[32];
    // std::to_string() would print six decimals.
    std::snprintf(rtt, sizeof rtt, "%.2f", now.redis_rtt_ms);
    return std::string("; fleet: directory ") + (now.directory_up ? "up" : "DOWN") +
           ", owned hosts " + std::to_string(now.owned_hosts) + ", redirects " +
           with_change(now.redirects, previous.redirects) + ", lookups " +
           with_change(now.lookups, previous.lookups) + ", Redis commands " +
           with_change(now.redis_commands, previous.redis_commands) + ", Redis RTT " + rtt + " ms";
}

}  // namespace

std::string stats_line(const RelayStats& now, const RelayStats& previous) {
    // Sessions, hosts and clients are current levels and carry no change; the running totals do.
    // The counts by reason are totals without a change.
    return "stats: sessions " + std::to_string(now.sessions) + " (" +
           std::to_string(now.paired_sessions) + " paired), hosts " + std::to_string(now.hosts) +
           ", clients " + std::to_string(now.clients) + ", bytes forwarded " +
           with_change(now.bytes_forwarded, previous.bytes_forwarded) + ", copy-free " +
           with_change(now.bytes_spliced, previous.bytes_spliced) + ", datagrams routed " +
           with_change(now.datagrams_routed, previous.datagrams_routed) + ", dropped " +
           with_change(now.datagrams_dropped, previous.datagrams_dropped) +
           ", refusals: " + reasons(now.refusals_by_reason) +
           "; drops: " + reasons(now.drops_by_reason) + fleet_part(now, previous);
}

}  // namespace kelu::relay_server
