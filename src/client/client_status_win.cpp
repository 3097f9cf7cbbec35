// ClientApp's word to the person: the status line (console, sessions screen, viewer title) and,
// through a relay, the probe that tells an unreachable relay from a silent device.
#include <iostream>

#include "client/client_app_win.h"
#include "client/client_output.h"
#include "net/reach.h"
#include "session/connection_status_board.h"

namespace kelu::client {

using namespace std::chrono_literals;

namespace {
// The relay probe: how long a connection to its signaling port may take, and how often it is
// tried again while the relay cannot be reached.
constexpr int kRelayProbeMs = 3000;
constexpr auto kRelayProbeInterval = 10s;
}  // namespace

void ClientApp::show_status(const std::optional<std::string>& line) {
    if (!line) return;
    // The program's own output, not a log line: printed whether logging is on or off.
    std::cout << *line << "\n" << std::flush;
    log_info(*line);
    session::publish_connection_status(*line);
    // The viewer, once open, says it in its title too.
    if (window_.is_open() && window_.on_owner_thread()) update_title();
}

void ClientApp::start_relay_probe() {
    if (!relay_mode() || relay_probe_result_.load() >= 0) return;
    if (relay_probe_.joinable()) relay_probe_.join();  // the last one has reported
    next_relay_probe_ = Clock::now() + kRelayProbeInterval;
    const net::Endpoint signaling{relay_.host, relay_.signaling_port};
    relay_probe_ = std::thread([this, signaling] {
        relay_probe_result_.store(static_cast<int>(net::reach_tcp(signaling, kRelayProbeMs)));
        waiter_.wake();
    });
}

void ClientApp::take_relay_probe(Clock::time_point now) {
    const int result = relay_probe_result_.exchange(-1);
    if (result >= 0) show_status(status_.relay_probed(static_cast<net::Reach>(result), now));
    // While the relay is out of reach, look again now and then so the line follows it.
    if (status_.state() == ConnectionState::RelayUnreachable && now >= next_relay_probe_ &&
        relay_probe_result_.load() < 0) {
        start_relay_probe();
    }
}

}  // namespace kelu::client
