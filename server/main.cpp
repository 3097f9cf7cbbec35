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

void usage(std::FILE* out) { std::fputs(kelu::relay_server::relay_usage().c_str(), out); }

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
