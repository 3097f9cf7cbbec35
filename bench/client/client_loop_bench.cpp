// How often the client's loop wakes while nothing happens: a real ClientApp in direct mode,
// first asking a device that never answers, then in a session with a host (played here with
// the clear messages of an older version) that only pings every 2 s. Prints loop turns per
// second for each phase.
//   client_loop_bench [seconds per phase, default 5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "client/client_app_win.h"
#include "config/app_config.h"
#include "net/udp_channel.h"
#include "protocol/messages.h"

using namespace kelu;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Plays the host: answers the first Hello, then pings every 2 s, for `span`.
void play_host(net::UdpChannel& host, Clock::duration span) {
    std::optional<net::Endpoint> client;
    host.set_handler([&](const protocol::ParsedPacket& p, const net::Endpoint& from) {
        if (client || p.header.type != static_cast<std::uint8_t>(protocol::MessageType::Hello))
            return;
        client = from;
        host.set_peer(from);
        host.send_message(static_cast<std::uint8_t>(protocol::MessageType::HelloAck),
                          protocol::build_hello_ack("111222333", "987654321", 0), 0, 2);
    });
    const Clock::time_point end = Clock::now() + span;
    Clock::time_point next_ping = Clock::now() + 2s;
    while (Clock::now() < end) {
        host.poll_one(20);
        if (client && Clock::now() >= next_ping) {
            host.send_message(static_cast<std::uint8_t>(protocol::MessageType::Ping),
                              protocol::build_ping(), 0, 2);
            next_ping += 2s;
        }
    }
}

double turns_per_second(const client::ClientApp& app, Clock::duration span,
                        const std::function<void()>& during) {
    const std::uint64_t before = app.loop_turns();
    const Clock::time_point start = Clock::now();
    during();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    (void)span;
    return static_cast<double>(app.loop_turns() - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const auto span = std::chrono::seconds(seconds > 0 ? seconds : 5);
    config::app_config().update([](config::AppConfig& c) {
        c.KeluId = "987654321";
        c.StartFullscreen = false;
        c.UnencryptedPeers = config::UnencryptedPeers::Allow;
    });

    net::UdpChannel host(0, 0);
    if (!host.bind_local()) {
        std::fprintf(stderr, "cannot bind the host's socket\n");
        return 1;
    }
    client::ClientApp app("127.0.0.1", host.bound_port(), relay::RelayEndpoint{}, "111222333");
    std::thread runner([&] { static_cast<void>(app.run()); });

    // Nobody answers: the host's socket is not read, so the Hellos go unanswered.
    const double connecting =
        turns_per_second(app, span, [&] { std::this_thread::sleep_for(span); });
    // Let the host answer, then measure the settled session.
    play_host(host, 3s);
    const bool connected = app.connected();
    const double idle = turns_per_second(app, span, [&] { play_host(host, span); });

    app.request_stop();
    runner.join();
    std::printf("client loop turns per second over %d s: connecting %.1f, idle session %.1f%s\n",
                seconds, connecting, idle, connected ? "" : " (the session did not start)");
    return 0;
}
