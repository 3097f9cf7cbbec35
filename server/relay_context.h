// What the relay's parts share on the one event loop: options, the clock, address helpers,
// per-address quotas and the counters the summary reports. No locks: one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

#include "log/log.h"
#include "relay_log.h"
#include "relay_server.h"
#include "relay_stats.h"

namespace kelu::relay_server {

using Clock = std::chrono::steady_clock;

inline Clock::duration seconds_of(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// IPv4 peers reach a dual-stack socket as mapped IPv6 addresses; compare them as IPv4.
inline asio::ip::address plain_address(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

// What per-address limits count as one address: an IPv4 address, or an IPv6 /64 (one
// subscriber's network hands out a whole /64, so a single address would cost it nothing).
inline asio::ip::address limit_address(const asio::ip::address& a) {
    const asio::ip::address plain = plain_address(a);
    if (!plain.is_v6()) return plain;
    asio::ip::address_v6::bytes_type bytes = plain.to_v6().to_bytes();
    for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return asio::ip::address_v6(bytes);
}

template <typename Endpoint>
std::string endpoint_text(const Endpoint& ep) {
    const asio::ip::address a = plain_address(ep.address());
    // Appended piece by piece: GCC 12 warns falsely about "[" + std::string in optimised builds.
    std::string s;
    if (a.is_v6()) s += '[';
    s += a.to_string();
    if (a.is_v6()) s += ']';
    s += ':';
    s += std::to_string(ep.port());
    return s;
}

// How many of one resource each source address holds, against a per-address limit.
class AddressQuota {
public:
    explicit AddressQuota(std::size_t limit) : limit_(limit) {}
    // Counts one more for `a`; false (and nothing counted) when `a` is at its limit.
    bool take(const asio::ip::address& a) {
        std::size_t& n = held_[limit_address(a)];
        if (n >= limit_) return false;
        ++n;
        return true;
    }
    void give(const asio::ip::address& a) {
        const auto it = held_.find(limit_address(a));
        if (it == held_.end()) return;
        if (--it->second == 0) held_.erase(it);
    }
    std::size_t held(const asio::ip::address& a) const {
        const auto it = held_.find(limit_address(a));
        return it == held_.end() ? 0 : it->second;
    }

private:
    std::size_t limit_;
    std::unordered_map<asio::ip::address, std::size_t> held_;
};

// The host IDs each source address named in its Hellos during the current minute. Past the
// limit, Hellos to further IDs are refused: nobody can walk the ID space to learn which hosts
// are online.
class TargetScanLimit {
public:
    explicit TargetScanLimit(std::size_t per_minute) : limit_(per_minute) {}
    // True when `a` may name `target` now (counting it if it is new this minute).
    bool allow(const asio::ip::address& a, const std::string& target, Clock::time_point now) {
        Window& w = windows_[limit_address(a)];
        if (now - w.start >= std::chrono::minutes(1)) {
            w.start = now;
            w.targets.clear();
        }
        if (std::find(w.targets.begin(), w.targets.end(), target) != w.targets.end()) return true;
        if (w.targets.size() >= limit_) return false;
        w.targets.push_back(target);
        return true;
    }
    // Forgets the addresses whose minute has passed.
    void sweep(Clock::time_point now) {
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (now - it->second.start >= std::chrono::minutes(1))
                it = windows_.erase(it);
            else
                ++it;
        }
    }
    std::size_t addresses() const { return windows_.size(); }

private:
    struct Window {
        Clock::time_point start{};
        std::vector<std::string> targets;  // at most limit_ entries
    };
    std::size_t limit_;
    std::unordered_map<asio::ip::address, Window> windows_;
};

// A token bucket per source address: a steady rate and a burst.
class AddressRate {
public:
    AddressRate(double rate, double burst) : rate_(rate), burst_(burst) {}
    // Takes one token for `a`; false when its bucket is empty.
    bool take(const asio::ip::address& a, Clock::time_point now) {
        const auto [it, fresh] = buckets_.try_emplace(limit_address(a), Bucket{burst_, now});
        Bucket& b = it->second;
        if (!fresh) {
            const double elapsed = std::chrono::duration<double>(now - b.refill).count();
            b.tokens = std::min(burst_, b.tokens + elapsed * rate_);
            b.refill = now;
        }
        if (b.tokens < 1) return false;
        b.tokens -= 1;
        return true;
    }
    // Forgets the addresses whose buckets have filled up again.
    void sweep(Clock::time_point now) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            const double elapsed = std::chrono::duration<double>(now - it->second.refill).count();
            if (it->second.tokens + elapsed * rate_ >= burst_)
                it = buckets_.erase(it);
            else
                ++it;
        }
    }

private:
    struct Bucket {
        double tokens;
        Clock::time_point refill;
    };
    double rate_;
    double burst_;
    std::unordered_map<asio::ip::address, Bucket> buckets_;
};

// Lines a stranger can provoke in bulk (new IDs, refusals) follow the program's 1st to 5th,
// then every 200th rule, counted afresh every period: a quiet relay logs every event, a flood
// only a trickle.
class PeriodThrottle {
public:
    // Counts one occurrence; its number within the period when it should be logged, else 0.
    std::uint64_t next() {
        const auto now = Clock::now();
        if (now - start_ > std::chrono::seconds(10)) {
            start_ = now;
            count_ = 0;
        }
        ++count_;
        return log::LogThrottle::passes(count_) ? count_ : 0;
    }

private:
    Clock::time_point start_ = Clock::now();
    std::uint64_t count_ = 0;
};

struct RelayContext {
    explicit RelayContext(RelayOptions o) : opt(std::move(o)) {}

    RelayOptions opt;
    bool stopped = false;
    // Descriptors the relay may hold for connections: the process limit less a reserve, so
    // that accepting, logging and the listeners never run out.
    std::size_t descriptor_budget = 0;
    std::size_t signaling_open = 0;
    std::size_t video_open = 0;
    std::size_t pipe_descriptors = 0;  // pipes of copy-free forwarding, in flight or spare
    bool descriptors_left() const {
        return signaling_open + video_open + pipe_descriptors < descriptor_budget;
    }

    std::uint64_t routed = 0;
    std::uint64_t dropped = 0;
    std::uint64_t bytes_forwarded = 0;
    std::uint64_t bytes_spliced = 0;  // of bytes_forwarded, those that never entered our memory
    std::uint64_t pictures_forwarded = 0;  // whole video frames and regions
    std::uint64_t refused_connections = 0;
    PeriodThrottle refuse_log;  // every refused connection or registration, of any kind
    ReasonCounts refusals;      // refused connections and registrations
    ReasonCounts drops;         // dropped datagrams
};

void info(const std::string& m);
void warn(const std::string& m);

// Opens, binds and listens on a TCP port for the signaling or the video acceptor; on failure
// `error` names the port and the cause.
inline bool open_listener(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& at,
                          std::string& error) {
    asio::error_code ec;
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) error = "TCP port " + std::to_string(at.port()) + ": " + ec.message();
    return !ec;
}

// A failed accept (out of descriptors or similar) waits a moment before `accept` starts the
// next one, instead of spinning; `kind` names the port in the trickle of log lines.
template <typename Accept>
void accept_again_later(const RelayContext& ctx, asio::steady_timer& retry,
                        log::LogThrottle& failures, const char* kind, const asio::error_code& ec,
                        Accept accept) {
    if (failures.next()) warn(std::string(kind) + " accept failed: " + ec.message());
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([&ctx, accept](asio::error_code e) {
        if (!e && !ctx.stopped) accept();
    });
}

// A connection refused at accept: counted, logged a trickle, closed at once. `remote` is null
// when the peer's address could not be read.
inline void refuse_accepted(RelayContext& ctx, asio::ip::tcp::socket& s, const char* refusal,
                            const asio::ip::tcp::endpoint* remote) {
    ++ctx.refused_connections;
    ctx.refusals.count(refusal);
    if (ctx.refuse_log.next())
        warn(std::string(refusal) + "; refusing one" +
             (remote ? " from " + endpoint_text(*remote) : std::string()));
    asio::error_code ignored;
    s.close(ignored);
}

}  // namespace kelu::relay_server
