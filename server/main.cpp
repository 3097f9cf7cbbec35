// kelu-relay: the relay server KeluDesk hosts and clients meet through.
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <asio.hpp>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "relay_log.h"
#include "relay_options.h"
#include "relay_server.h"

namespace {

using kelu::relay_server::OptionsResult;
using kelu::relay_server::RelayOptions;

void usage(std::FILE* out) {
    std::fputs(
        "usage: kelu-relay [options]\n"
        "  --bind ADDRESS         address to listen on (default 0.0.0.0; :: for IPv6 and IPv4)\n"
        "  --port P               UDP port P (default 50400); signaling TCP on P-1, video TCP on "
        "P+1\n"
        "  --summary SECONDS      interval of the one-line summary (default 60; 0 = off)\n"
        "  --stats SECONDS        interval of the stats line: sessions, bytes, datagrams,\n"
        "                         refusals and drops by reason (default 0 = only on SIGUSR1)\n"
        "  --forwarding MODE      fast: splice streams and batch datagrams where the system\n"
        "                         can (default); portable: copy and one datagram per call\n"
        "  --host-ttl SECONDS     forget a host silent this long (default 30)\n"
        "  --client-ttl SECONDS   forget a client silent this long (default 60)\n"
        "  --not-online-after SECONDS  answer Hellos for unknown IDs \"not online\" once up this\n"
        "                              long (default 6: hosts have announced by then)\n"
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
        "  --max-targets-per-minute N  host IDs one address may name in Hellos per minute\n"
        "                              (default 10)\n"
        "  --hello-rate N              Hellos forwarded to one host per second (default 10,\n"
        "                              bursts of twice that)\n"
        "  --help                 this text\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    RelayOptions options;
    std::string error;
    switch (kelu::relay_server::parse_relay_options(argc, argv, options, error)) {
        case OptionsResult::Run:
            break;
        case OptionsResult::Help:
            usage(stdout);
            return 0;
        case OptionsResult::BadOption:
            std::fprintf(stderr, "kelu-relay: %s\n", error.c_str());
            usage(stderr);
            return 2;
        case OptionsResult::BadValue:
            std::fprintf(stderr, "kelu-relay: %s\n", error.c_str());
            return 2;
    }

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
    if (!server.start(error)) {
        kelu::relay_server::relay_log(kelu::log::LogLevel::Error, "cannot start: " + error);
        kelu::relay_server::flush_relay_log();
        return 1;
    }
#ifndef _WIN32
    // SIGUSR1 asks for the stats line at once.
    asio::signal_set report(io, SIGUSR1);
    std::function<void()> wait_report = [&] {
        report.async_wait([&](const asio::error_code& ec, int) {
            if (ec) return;
            server.log_stats();
            wait_report();
        });
    };
    wait_report();
    // SIGHUP forgets the device keys host IDs are bound to (a host that was set up again).
    asio::signal_set rebind(io, SIGHUP);
    std::function<void()> wait_rebind = [&] {
        rebind.async_wait([&](const asio::error_code& ec, int) {
            if (ec) return;
            server.clear_key_bindings();
            wait_rebind();
        });
    };
    wait_rebind();
#else
    asio::signal_set rebind(io);
    asio::signal_set report(io);
#endif
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const asio::error_code& ec, int sig) {
        if (ec) return;
        kelu::relay_server::relay_log(
            kelu::log::LogLevel::Info,
            std::string("signal ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") + " received");
        server.stop();
        report.cancel();
        rebind.cancel();
    });
    io.run();
    kelu::relay_server::relay_log(kelu::log::LogLevel::Info, "stopped");
    kelu::relay_server::flush_relay_log();
    return 0;
}
