// The operator's counters: how often each kind of refusal and datagram drop happened, and the
// stats line that reports them with sessions, bytes and datagrams.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay_server.h"

namespace kelu::relay_server {

// Occurrences by reason. Reasons are the relay's own fixed texts, so the table stays small.
class ReasonCounts {
public:
    void count(std::string_view reason);
    std::vector<std::pair<std::string, std::uint64_t>> all() const;

private:
    std::map<std::string, std::uint64_t, std::less<>> counts_;
};

// "stats: sessions 3 (2 paired), hosts 2, clients 2, bytes forwarded 123 (+45), copy-free 100
// (+40), datagrams routed 9 (+1), dropped 2
// (+0), refusals: busy 1, not allowed 2; drops: unknown sender 2". The figures in brackets
// are the change since `previous`.
std::string stats_line(const RelayStats& now, const RelayStats& previous);

}  // namespace kelu::relay_server
