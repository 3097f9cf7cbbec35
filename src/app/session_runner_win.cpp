#include "app/session_runner_win.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/console_win.h"
#include "client/client_app_win.h"
#include "client/connection_status.h"
#include "config/access_policy.h"
#include "host/host_app_win.h"
#include "log/log.h"
#include "platform/legacy_names.h"
#include "platform/version.h"
#include "protocol/device_id.h"
#include "secure/handshake_text.h"
#include "settings/device_key_win.h"
#include "relay/relay_endpoint.h"
#include "relay/relay_nodes.h"
#include "session/connection_status_board.h"
#include "session/console_banner.h"
#include "session/session_flags.h"
#include "settings/settings_store_win.h"
#include "system/firewall_win.h"

namespace kelu::app {

std::atomic<bool> runner_stop_requested{false};

bool request_runner_stop() {
    const bool already = runner_stop_requested.exchange(true);
    config::app_config().wake();  // the runner may be waiting for a session to be asked for
    return already;
}

namespace {

// The runner owns the host and outlives its thread (it joins it); the port is already taken.
void host_thread_main(host::HostApp* host) { static_cast<void>(host->run()); }

void say(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// LAN only (an empty host, the default ports) unless the relay is on; then the one relay rule.
relay::RelayEndpoint host_relay_endpoint(const config::AppConfig& c) {
    return c.UseRelay ? relay::configured_relay_endpoint(c) : relay::RelayEndpoint{};
}

// Every node of a relay fleet that RelayHost lists (one for a single relay).
std::vector<relay::RelayEndpoint> relay_nodes(const config::AppConfig& c) {
    return c.UseRelay ? relay::configured_relay_nodes(c) : std::vector<relay::RelayEndpoint>{};
}

// Stops the host side and waits for it. The host thread never runs this, so the join cannot
// deadlock on itself.
void stop_host(std::thread& host_thread) {
    session::host_stop_requested.exchange(true);
    if (host_thread.joinable()) host_thread.join();
}

}  // namespace

int run_session_runner(config::AppConfig config, RunnerFrom from) {
    attach_console();

    bool id_is_new = false;
    if (config.KeluId.empty() ||
        protocol::normalize_device_id(config.KeluId).size() != protocol::kDeviceIdDigits) {
        config.KeluId = protocol::generate_device_id();
        id_is_new = true;
    }

    config::SharedAppConfig& shared = config::app_config();
    shared.replace(config);
    bool relay_changed = false;
    shared.update([&](config::AppConfig& c) { relay_changed = relay::relay_settings_changed(c); });
    if (relay_changed) {
        config = shared.snapshot();
        save_or_report(config);
    }
    shared.update([](config::AppConfig& c) { relay::normalize_relay_settings(c); });
    config = shared.snapshot();

    // The runner's own copy stops logging; the published record keeps what the user stored.
    config.EnableFileLog = false;
    log::set_log_enabled(false);

    if (id_is_new) save_or_report(shared.snapshot());
    if (!system::ensure_firewall_rules(nullptr, false)) {
        // Direct LAN connections may be blocked; relay sessions are not affected.
        log::log_message(log::LogLevel::Warn, "host", "firewall rules are not in place");
    }

    const relay::RelayEndpoint relay = host_relay_endpoint(config);
    const config::AppConfig published = shared.snapshot();
    const std::string target = protocol::normalize_device_id(published.RemoteKeluId);

    runner_stop_requested.exchange(false);

    say(std::string(platform::kConsoleProductName) + " v" + platform::kVersion + "\n");
    say("Your Kelu ID: " + protocol::format_device_id(published.KeluId) + "\n");
    // The device key is made on the first start; its fingerprint is what the other side sees
    // when it connects, for people to compare.
    if (const config::DeviceKeyLoad key = config::load_or_create_device_key(); key.key)
        say("Device fingerprint: " + secure::fingerprint_text(key.key->public_key) + "\n");
    else {
        const std::string why(config::device_key_error_text(key.error));
        say("[kelu] No device key: " + why +
            " \xE2\x80\x94 encrypted sessions are not possible.\n");
        // The sessions screen shows it too.
        session::publish_connection_status(client::no_device_key_line(why));
    }
    std::string status = "UDP listen :" + std::to_string(config.Port) +
                         "  |  Direct LAN: " + (config.AllowDirectLan ? "on" : "off");
    if (!relay.host.empty()) {
        status += "  |  Relay: " + relay.host + " (UDP " + std::to_string(relay.udp_port) +
                  ", TCP " + std::to_string(relay.video_port) + ")";
    }
    say(status + "\n");
    if (config::open_to_anyone(published))
        say(std::string("[kelu] Warning: ") + config::kOpenAccessWarning + "\n");
    if (!config.AllowDirectLan && relay.host.empty()) {
        std::fputs(
            "[kelu] Direct LAN disabled \xE2\x80\x94 enable Kelu relay (direct IP) in "
            "Connection settings.\n",
            stderr);
        std::fflush(stderr);
    }

    session::host_stop_requested.exchange(false);
    const auto port = static_cast<std::uint16_t>(config.Port);
    auto host_side = std::make_unique<host::HostApp>(port, relay, relay_nodes(config));
    std::thread host_thread;
    if (const std::optional<net::BindFailure> failure = host_side->open_port()) {
        // Nobody can reach this device directly: never claim to listen. A session this device
        // starts itself still works.
        say(session::listen_failure_line(port, failure->port_in_use, failure->cause) + "\n");
        session::publish_connection_status(
            session::listen_failure_status(port, failure->port_in_use, failure->cause));
        host_side.reset();
        if (target.empty() && from == RunnerFrom::Console) return 1;
    } else {
        if (session::is_listen_failure_status(session::connection_status()))
            session::publish_connection_status("");
        try {
            host_thread = std::thread(host_thread_main, host_side.get());
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "[kelu] the host side could not be started: %s\n", e.what());
            std::fflush(stderr);
            return 1;
        }
    }

    if (target.empty() && host_side)
        say("Listening mode \xE2\x80\x94 share your Kelu ID. Close console to exit.\n");

    int result = 0;
    for (;;) {
        if (runner_stop_requested.load()) {
            stop_host(host_thread);
            return result;
        }
        const config::AppConfig now = shared.snapshot();
        const std::string remote = protocol::normalize_device_id(now.RemoteKeluId);
        if (remote.empty()) {
            // Sleeps until the sessions screen asks for a session or the runner to stop.
            shared.wait_until(
                [](const config::AppConfig& c) {
                    return runner_stop_requested.load() ||
                           !protocol::normalize_device_id(c.RemoteKeluId).empty();
                },
                std::chrono::hours(1));
            continue;
        }
        if (remote == protocol::normalize_device_id(now.KeluId)) {
            std::fputs("[kelu] cannot connect to your own ID\n", stderr);
            std::fflush(stderr);
            shared.update([](config::AppConfig& c) { c.RemoteKeluId.clear(); });
            save_or_report(shared.snapshot());
            continue;
        }
        say("Controlling Kelu ID " + protocol::format_device_id(remote) + "...\n");
        session::outbound_session_active.exchange(true);
        session::client_stop_requested.exchange(false);
        {
            client::ClientApp client(config.HostIp, static_cast<std::uint16_t>(config.Port), relay,
                                     remote, relay_nodes(config));
            const client::ClientApp::RunOutcome ran = client.run();
            result = ran ? 0 : 1;
            if (!ran) {
                std::fputs(("[kelu] the session could not start: " + *ran.failure() + "\n").c_str(),
                           stderr);
                std::fflush(stderr);
            }
            session::outbound_session_active.exchange(false);
            session::client_stop_requested.exchange(false);
            shared.update([](config::AppConfig& c) { c.RemoteKeluId.clear(); });
            save_or_report(shared.snapshot());
            say(host_side ? "Session ended. Listening for new connections...\n"
                          : "Session ended.\n");
        }
    }
}

}  // namespace kelu::app
