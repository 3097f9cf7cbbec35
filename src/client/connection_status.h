// What the person at the client is told while a session is being set up: one plain line per
// change of state (connecting, relay unreachable, not online, waiting for the person there,
// refused, busy, connected), whether logging is on or off.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/reach.h"

namespace kelu::client {

// "<why>: this device cannot make encrypted connections." (`why` in the key store's words).
std::string no_device_key_line(const std::string& why);

enum class ConnectionState {
    Connecting,
    RelayUnreachable,
    NotOnline,
    WaitingForAccept,
    Refused,
    Busy,
    KeyChanged,   // a known device presented another key: not connected
    Unencrypted,  // the device speaks only the old clear-text protocol
    Connected,
    NoPicture,    // connected, but the relay stream that carries the picture cannot be opened
    NoDeviceKey,  // this device has no key of its own: no encrypted handshake can start
};

class ConnectionStatus {
public:
    using Clock = std::chrono::steady_clock;
    // Without any answer for this long, the device counts as not online (the client keeps
    // asking in the background all the same).
    static constexpr Clock::duration kSilenceBeforeNotOnline = std::chrono::seconds(10);

    // `target_id` as normalised digits (may be empty); `relay_host` empty in direct mode, where
    // `direct_peer` ("192.168.1.20:50410") names the device's address.
    ConnectionStatus(std::string target_id, std::string relay_host, std::string direct_peer);

    // Every call returns the line to show when it changed what the person is told, and
    // nothing when it did not.

    // The first Hello went out, or a session ended and the client asks again.
    std::optional<std::string> connecting(Clock::time_point now);
    // A relay node sent this client to the node that holds its host ("HOST:PORT").
    std::optional<std::string> through_node(const std::string& node, Clock::time_point now);
    // What a probe of the relay found. A failure shows while nothing has been heard; a relay
    // reached again after a failure puts the client back to connecting.
    std::optional<std::string> relay_probed(net::Reach result, Clock::time_point now);
    // A Bye that arrived while not connected, by its reason code.
    std::optional<std::string> bye_before_session(std::uint8_t reason);
    // The host answered the encrypted handshake and has not decided yet.
    std::optional<std::string> waiting_for_accept();
    // The device's key is not the one pinned for its ID: refused, not connected.
    std::optional<std::string> key_changed();
    // First contact with a stored password: the person did not confirm the device's
    // fingerprint, so nothing was sent and the client stopped.
    std::optional<std::string> fingerprint_not_confirmed();
    // The device speaks only the old clear-text protocol. `refused`: the settings (or a pinned
    // key) do not allow that, or the person said no; otherwise the session goes on unencrypted.
    std::optional<std::string> unencrypted(bool refused);
    // This device has no key of its own, and why (the key store's words).
    std::optional<std::string> no_device_key(const std::string& why);
    // The host accepted.
    std::optional<std::string> connected(bool encrypted = true);
    // While connected: the relay stream cannot be opened, and why ("connecting to the relay at
    // 10.0.0.5:21118 failed (…)"). Then it opened after all: the connected line again.
    std::optional<std::string> picture_failed(const std::string& why);
    std::optional<std::string> picture_restored();
    // While connected: the host cannot capture its screen, and why (its words). It keeps
    // trying; `frames_shown` counts the pictures shown so far, and a later one ends the notice.
    std::optional<std::string> capture_failed(const std::string& why, std::uint64_t frames_shown);
    // Every round of the client loop: a picture shown after a capture failure puts the
    // connected line back.
    std::optional<std::string> pictures_shown(std::uint64_t frames_shown);
    // Anything at all came from the other side (the relay or the device): the silence ends,
    // and a relay that was unreachable is not any more.
    std::optional<std::string> heard(Clock::time_point now);
    // Called every round of the client loop: turns a long silence into "not online".
    std::optional<std::string> tick(Clock::time_point now);
    // When tick() will next have something to say; nothing while no silence is being timed.
    std::optional<Clock::time_point> next_tick() const;

    ConnectionState state() const { return state_; }
    const std::string& line() const { return line_; }

private:
    std::optional<std::string> enter(ConnectionState state, std::string line);

    const std::string shown_id_;  // "123 456 789"
    const std::string relay_host_;
    const std::string direct_peer_;
    ConnectionState state_ = ConnectionState::Connecting;
    std::string line_;
    std::string connected_line_;
    bool capture_failing_ = false;
    std::uint64_t frames_at_capture_failure_ = 0;
    Clock::time_point silent_since_{};
    bool heard_anything_ = false;
};

// The cause as a person reads it after "Cannot reach the relay …: ".
const char* reach_cause_text(net::Reach cause);

}  // namespace kelu::client
