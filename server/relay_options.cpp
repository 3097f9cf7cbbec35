#include "relay_options.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "protocol/decimal.h"

namespace kelu::relay_server {
namespace {

// Fractions of a second are allowed, so the durations stay floating point.
bool parse_seconds(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0) || v > 86400) return false;
    out = v;
    return true;
}

std::optional<std::int64_t> whole_number(const char* text, std::int64_t low, std::int64_t high) {
    const auto v = protocol::parse_decimal(text, protocol::DecimalForm::Whole);
    if (!v || *v < low || *v > high) return std::nullopt;
    return v;
}

bool parse_count(const char* text, std::size_t& out) {
    const auto v = whole_number(text, 1, 10000000);
    if (v) out = static_cast<std::size_t>(*v);
    return v.has_value();
}

}  // namespace

OptionsResult parse_relay_options(int argc, const char* const* argv, RelayOptions& o,
                                  std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") return OptionsResult::Help;
        if (i + 1 >= argc) {
            error = "unknown option or missing value: " + std::string(a);
            return OptionsResult::BadOption;
        }
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--bind") {
            o.bind_address = v;
        } else if (a == "--port") {
            // The signaling and video ports sit one below and one above.
            const auto p = whole_number(v, 2, 65534);
            ok = p.has_value();
            if (ok) o.udp_port = static_cast<std::uint16_t>(*p);
        } else if (a == "--summary") {
            ok = parse_seconds(v, o.summary_interval_s);
        } else if (a == "--stats") {
            ok = parse_seconds(v, o.stats_interval_s);
        } else if (a == "--forwarding") {
            const std::string_view mode = v;
            ok = mode == "fast" || mode == "portable";
            if (ok) o.forwarding = mode == "fast" ? Forwarding::Fast : Forwarding::Portable;
        } else if (a == "--host-ttl") {
            ok = parse_seconds(v, o.host_ttl_s) && o.host_ttl_s > 0;
        } else if (a == "--not-online-after") {
            ok = parse_seconds(v, o.not_online_after_s);
        } else if (a == "--client-ttl") {
            ok = parse_seconds(v, o.client_ttl_s) && o.client_ttl_s > 0;
        } else if (a == "--pending-timeout") {
            ok = parse_seconds(v, o.pending_timeout_s) && o.pending_timeout_s > 0;
        } else if (a == "--unpaired-timeout") {
            ok = parse_seconds(v, o.unpaired_timeout_s) && o.unpaired_timeout_s > 0;
        } else if (a == "--stall-timeout") {
            ok = parse_seconds(v, o.stall_timeout_s) && o.stall_timeout_s > 0;
        } else if (a == "--max-video-connections") {
            ok = parse_count(v, o.max_video_connections);
        } else if (a == "--max-signaling-per-address") {
            ok = parse_count(v, o.max_signaling_per_address);
        } else if (a == "--max-unregistered-per-address") {
            ok = parse_count(v, o.max_unregistered_per_address);
        } else if (a == "--max-hosts-per-address") {
            ok = parse_count(v, o.max_hosts_per_address);
        } else if (a == "--max-clients-per-address") {
            ok = parse_count(v, o.max_clients_per_address);
        } else if (a == "--max-targets-per-minute") {
            ok = parse_count(v, o.max_targets_per_minute);
        } else if (a == "--hello-rate") {
            std::size_t rate = 0;
            ok = parse_count(v, rate);
            if (ok) {
                o.hello_rate = static_cast<double>(rate);
                o.hello_burst = 2.0 * static_cast<double>(rate);
            }
        } else {
            error = "unknown option " + std::string(a);
            return OptionsResult::BadOption;
        }
        if (!ok) {
            error = "bad value for " + std::string(a) + ": " + v;
            return OptionsResult::BadValue;
        }
    }
    return OptionsResult::Run;
}

}  // namespace kelu::relay_server
