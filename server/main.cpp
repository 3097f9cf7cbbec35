// kelu-relay: the relay server KeluDesk hosts and clients meet through.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <asio.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "relay_log.h"
#include "relay_server.h"

namespace {

using kelu::relay_server::RelayOptions;

void usage(std::FILE* out) {
    std::fputs(
        "usage: kelu-relay [options]\n"
        "  --bind ADDRESS         address to listen on (default 0.0.0.0; :: for IPv6 and IPv4)\n"
        "  --port P               UDP port P (default 50400); signaling TCP on P-1, video TCP on "
        "P+1\n"
        "  --summary SECONDS      interval of the one-line summary (default 60; 0 = off)\n"
        "  --host-ttl SECONDS     forget a host silent this long (default 30)\n"
        "  --client-ttl SECONDS   forget a client silent this long (default 60)\n"
        "  --pending-timeout SECONDS   registrations and unregistered connections (default 10)\n"
        "  --unpaired-timeout SECONDS  video connection waiting for its partner (default 60)\n"
        "  --stall-timeout SECONDS     forward without progress before a session is closed "
        "(default 10)\n"
        "  --max-video-connections N   (default 40000)\n"
        "  --max-signaling-per-address N     signaling connections of one address (default 16)\n"
        "  --max-unregistered-per-address N  video connections and registrations of one address\n"
        "                                    waiting for each other (default 32)\n"
        "  --max-hosts-per-address N   host IDs announced from one address (default 256)\n"
        "  --max-clients-per-address N clients bound from one address (default 256)\n"
        "  --hello-rate N              Hellos forwarded to one host per second (default 10,\n"
        "                              bursts of twice that)\n"
        "  --help                 this text\n",
        out);
}

bool parse_seconds(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(v >= 0) || v > 86400) return false;
    out = v;
    return true;
}

bool parse_count(const char* text, std::size_t& out) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0' || v == 0 || v > 10000000) return false;
    out = static_cast<std::size_t>(v);
    return true;
}

// Returns 0 to run, otherwise the process exit code (after --help or an error).
int parse_options(int argc, char** argv, RelayOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return -1;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelu-relay: unknown option or missing value: %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
        const char* v = argv[++i];
        bool ok = true;
        if (a == "--bind") {
            o.bind_address = v;
        } else if (a == "--port") {
            char* end = nullptr;
            const long p = std::strtol(v, &end, 10);
            ok = end != v && *end == '\0' && p >= 2 && p <= 65534;
            if (ok) o.udp_port = static_cast<std::uint16_t>(p);
        } else if (a == "--summary") {
            ok = parse_seconds(v, o.summary_interval_s);
        } else if (a == "--host-ttl") {
            ok = parse_seconds(v, o.host_ttl_s) && o.host_ttl_s > 0;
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
        } else if (a == "--hello-rate") {
            std::size_t rate = 0;
            ok = parse_count(v, rate);
            o.hello_rate = static_cast<double>(rate);
            o.hello_burst = 2.0 * static_cast<double>(rate);
        } else {
            std::fprintf(stderr, "kelu-relay: unknown option %s\n", argv[i - 1]);
            usage(stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "kelu-relay: bad value for %s: %s\n", argv[i - 1], v);
            return 2;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    RelayOptions options;
    if (const int rc = parse_options(argc, argv, options); rc != 0) return rc < 0 ? 0 : rc;

#ifndef _WIN32
    // Writes to a vanished peer must fail, not kill the relay.
    std::signal(SIGPIPE, SIG_IGN);
    // Every session costs two descriptors: take what the system allows.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
#endif

    asio::io_context io(1);
    kelu::relay_server::RelayServer server(io, options);
    std::string error;
    if (!server.start(error)) {
        kelu::relay_server::relay_log(3, "cannot start: " + error);
        kelu::relay_server::flush_relay_log();
        return 1;
    }
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const asio::error_code& ec, int sig) {
        if (ec) return;
        kelu::relay_server::relay_log(
            1, std::string("signal ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + " received");
        server.stop();
    });
    io.run();
    kelu::relay_server::relay_log(1, "stopped");
    kelu::relay_server::flush_relay_log();
    return 0;
}
