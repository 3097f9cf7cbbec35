// What the person at the client is told while a connection is set up: the line for each state,
// each line once per change, and the ten seconds of silence that mean "not online".
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/connection_status.h"
#include "protocol/relay_fleet.h"
#include "protocol/messages.h"

using namespace kelu::client;
using namespace std::chrono_literals;
namespace protocol = kelu::protocol;
using kelu::net::Reach;
using Clock = ConnectionStatus::Clock;

namespace {

const Clock::time_point t0 = Clock::time_point{} + 1h;

// One step of a scripted connection attempt and the line it must produce (empty: none).
struct Step {
    std::function<std::optional<std::string>(ConnectionStatus&)> event;
    std::string expected;
};

void run_script(ConnectionStatus& status, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::optional<std::string> line = steps[i].event(status);
        EXPECT_EQ(line.value_or(""), steps[i].expected) << "step " << i;
        if (line) {
            EXPECT_EQ(status.line(), *line) << "step " << i;
        }
    }
}

auto connecting(Clock::duration at) {
    return [at](ConnectionStatus& s) { return s.connecting(t0 + at); };
}
auto bye(std::uint8_t reason) {
    return [reason](ConnectionStatus& s) { return s.bye_before_session(reason); };
}
auto tick(Clock::duration at) {
    return [at](ConnectionStatus& s) { return s.tick(t0 + at); };
}
auto heard(Clock::duration at) {
    return [at](ConnectionStatus& s) { return s.heard(t0 + at); };
}
auto probed(Reach r, Clock::duration at) {
    return [r, at](ConnectionStatus& s) { return s.relay_probed(r, t0 + at); };
}
auto connected() {
    return [](ConnectionStatus& s) { return s.connected(); };
}

}  // namespace

// Through the relay: the relay says the device is not online, the device comes up and its person
// is asked, says no, is asked again and accepts; a session that ends starts over. Repeated
// answers (the relay's notice comes again on every Hello) print nothing new.
TEST(ConnectionStatus, EachAnswerThroughTheRelayIsToldOncePerChange) {
    ConnectionStatus status("123456789", "relay.example.com", "127.0.0.1:50410");
    run_script(
        status,
        {
            {connecting(0s), "Connecting to 123 456 789 through relay.example.com\u2026"},
            {bye(protocol::kByeNotOnline), "Device 123 456 789 is not online."},
            {heard(0s), ""},
            {bye(protocol::kByeNotOnline), ""},
            {tick(30s), ""},
            {bye(protocol::kByeNormal), ""},  // a plain goodbye says nothing
            {bye(protocol::kByeAsking), "Waiting for the person at 123 456 789 to accept\u2026"},
            {bye(protocol::kByeAsking), ""},
            {bye(protocol::kByeRejected), "Device 123 456 789 refused the connection."},
            {bye(protocol::kByeAsking), "Waiting for the person at 123 456 789 to accept\u2026"},
            {connected(), "Connected to 123 456 789 (encrypted)."},
            {connected(), ""},
            {connecting(60s), "Connecting to 123 456 789 through relay.example.com\u2026"},
            {bye(protocol::kByeBusy), "Device 123 456 789 is busy."},
        });
}

// A fleet: a node sends the client to the node holding its host, or cannot look the host up.
TEST(ConnectionStatus, FleetRedirectAndDirectoryOutageAreTold) {
    ConnectionStatus status("123456789", "relay.example.com", "127.0.0.1:50410");
    const auto through = [](const char* node) {
        return [node](ConnectionStatus& s) { return s.through_node(node, t0); };
    };
    run_script(
        status,
        {
            {connecting(0s), "Connecting to 123 456 789 through relay.example.com\u2026"},
            {through("10.0.0.2:50400"), "Connecting through relay node 10.0.0.2:50400\u2026"},
            {through("10.0.0.2:50400"), ""},
            {bye(protocol::kByeDirectoryDown),
             "The relay cannot look up device 123 456 789 right now (its directory is "
             "unavailable); still trying\u2026"},
            {bye(protocol::kByeNotOnline), "Device 123 456 789 is not online."},
            {through("10.0.0.3:50400"), "Connecting through relay node 10.0.0.3:50400\u2026"},
            {connected(), "Connected to 123 456 789 (encrypted)."},
        });
}

// Without any answer the device counts as not online after ten seconds, once; anything heard
// restarts the wait, and so does a new attempt after a session.
TEST(ConnectionStatus, TenSilentSecondsMeanNotOnline) {
    ConnectionStatus status("123456789", "", "192.168.1.20:50410");
    run_script(
        status,
        {
            {connecting(0s), "Connecting to 123 456 789 directly to 192.168.1.20:50410\u2026"},
            {tick(9s), ""},
            {heard(9s), ""},
            {tick(18s), ""},
            {tick(19s), "Device 123 456 789 is not online."},
            {tick(40s), ""},
            {connected(), "Connected to 123 456 789 (encrypted)."},
            {connecting(50s), "Connecting to 123 456 789 directly to 192.168.1.20:50410\u2026"},
            {tick(59s), ""},
            {tick(60s), "Device 123 456 789 is not online."},
        });
    // The loop sleeps until the silence would turn into "not online", and no longer.
    ConnectionStatus timed("123456789", "", "192.168.1.20:50410");
    timed.connecting(t0);
    ASSERT_TRUE(timed.next_tick());
    EXPECT_FALSE(timed.tick(*timed.next_tick() - 1ns));
    timed.heard(t0 + 4s);
    EXPECT_EQ(timed.next_tick(), t0 + 14s);
    EXPECT_TRUE(timed.tick(*timed.next_tick()));
    EXPECT_FALSE(timed.next_tick()) << "nothing left to time once not online";
    // Waiting for a person is an answer: no silence rule applies to it.
    ConnectionStatus waiting("123456789", "", "192.168.1.20:50410");
    run_script(
        waiting,
        {
            {connecting(0s), "Connecting to 123 456 789 directly to 192.168.1.20:50410\u2026"},
            {bye(protocol::kByeAsking), "Waiting for the person at 123 456 789 to accept\u2026"},
            {tick(120s), ""},
        });
}

// A relay that cannot be reached says why; a probe that reaches it again, or anything heard
// through it, brings the client back to connecting. A probe's failure that comes after the
// relay has answered is stale and ignored.
TEST(ConnectionStatus, RelayOutOfReachSaysWhyAndRecovers) {
    ConnectionStatus status("123456789", "relay.example.com", "");
    run_script(
        status,
        {
            {connecting(0s), "Connecting to 123 456 789 through relay.example.com\u2026"},
            {probed(Reach::Reached, 0s), ""},
            {probed(Reach::NameNotFound, 1s),
             "Cannot reach the relay relay.example.com: name not found"},
            {tick(30s), ""},  // the relay's problem, not the device's
            {probed(Reach::Refused, 31s),
             "Cannot reach the relay relay.example.com: connection refused"},
            {probed(Reach::Refused, 41s), ""},
            {probed(Reach::Reached, 51s),
             "Connecting to 123 456 789 through relay.example.com\u2026"},
            {probed(Reach::NoAnswer, 52s), "Cannot reach the relay relay.example.com: no answer"},
            {heard(53s), "Connecting to 123 456 789 through relay.example.com\u2026"},
            {probed(Reach::NoAnswer, 54s), ""},
            {tick(63s), "Device 123 456 789 is not online."},
            {probed(Reach::Refused, 64s), ""},
        });
    // Direct mode has no relay to probe.
    ConnectionStatus direct("123456789", "", "192.168.1.20:50410");
    EXPECT_EQ(direct.relay_probed(Reach::Refused, t0), std::nullopt);
}

// The encrypted handshake's own answers: the host answered and has not decided; a known device
// with another key; an older device that does not encrypt, refused or let in.
TEST(ConnectionStatus, EncryptedHandshakeAnswersAreTold) {
    ConnectionStatus status("123456789", "", "192.168.1.20:50410");
    const auto waiting = [](ConnectionStatus& s) { return s.waiting_for_accept(); };
    const auto key_changed = [](ConnectionStatus& s) { return s.key_changed(); };
    const auto refused_clear = [](ConnectionStatus& s) { return s.unencrypted(true); };
    const auto allowed_clear = [](ConnectionStatus& s) { return s.unencrypted(false); };
    const auto connected_clear = [](ConnectionStatus& s) { return s.connected(false); };
    run_script(
        status,
        {
            {connecting(0s), "Connecting to 123 456 789 directly to 192.168.1.20:50410\u2026"},
            {waiting, "Waiting for the person at 123 456 789 to accept\u2026"},
            {bye(protocol::kByeAsking), ""},  // the host's notice says the same
            {key_changed,
             "Device 123 456 789 presented another key than the last time: someone else may "
             "hold this ID. Not connected. If the device was set up again, use \"Forget this "
             "device\" and connect again."},
            {key_changed, ""},
            {refused_clear,
             "Device 123 456 789 runs an older version that does not encrypt its sessions. Not "
             "connected."},
            {allowed_clear,
             "Device 123 456 789 runs an older version: this session is NOT encrypted."},
            {connected_clear, "Connected to 123 456 789 (NOT encrypted)."},
        });
}

// Connected through the relay, the picture's stream cannot be opened: the line says why, once
// per cause, and goes back to the connected line when the stream opens. Before the session it
// says nothing (the relay stream is opened only in a session).
TEST(ConnectionStatus, APictureThatCannotComeSaysWhy) {
    ConnectionStatus status("123456789", "relay.example", "");
    const auto failed = [](const char* why) {
        return [why](ConnectionStatus& s) { return s.picture_failed(why); };
    };
    const auto restored = [](ConnectionStatus& s) { return s.picture_restored(); };
    const std::string refused = "connecting to the relay at 10.0.0.5:21118 failed (refused)";
    run_script(status, {
                           {failed("early"), ""},
                           {restored, ""},
                           {connected(), "Connected to 123 456 789 (encrypted)."},
                           {restored, ""},
                           {failed(refused.c_str()),
                            "Connected to 123 456 789, but the picture cannot come through the "
                            "relay: " +
                                refused + ". Trying again."},
                           {failed(refused.c_str()), ""},
                           {restored, "Connected to 123 456 789 (encrypted)."},
                       });
}

// The host says it cannot capture its screen: the person sees why, once, until a picture
// comes again (the host keeps trying and repeats its notice meanwhile).
TEST(ConnectionStatus, AScreenTheHostCannotCaptureSaysWhyUntilAPictureComes) {
    ConnectionStatus status("123456789", "", "10.0.0.9:50410");
    const auto failed = [](const char* why, std::uint64_t frames) {
        return [why, frames](ConnectionStatus& s) { return s.capture_failed(why, frames); };
    };
    const auto shown = [](std::uint64_t frames) {
        return [frames](ConnectionStatus& s) { return s.pictures_shown(frames); };
    };
    const std::string line =
        "The remote device cannot capture its screen: BitBlt failed: Access is denied. It keeps "
        "trying.";
    run_script(status, {
                           {failed("before the session", 0), ""},
                           {connected(), "Connected to 123 456 789 (encrypted)."},
                           {shown(3), ""},
                           {failed("BitBlt failed: Access is denied.", 3), line},
                           {failed("BitBlt failed: Access is denied.", 3), ""},
                           {shown(3), ""},
                           {shown(4), "Connected to 123 456 789 (encrypted)."},
                           {shown(5), ""},
                       });
}

// Without a key of its own the client cannot start a handshake: the person is told why, once.
TEST(ConnectionStatus, NoDeviceKeyIsToldOnce) {
    ConnectionStatus status("123456789", "relay.example", "");
    const auto no_key = [](ConnectionStatus& s) {
        return s.no_device_key("The device key could not be saved in the registry");
    };
    run_script(status,
               {
                   {connecting(0s), "Connecting to 123 456 789 through relay.example\u2026"},
                   {no_key,
                    "The device key could not be saved in the registry: this device "
                    "cannot make encrypted connections."},
                   {no_key, ""},
               });
}
