/*
 * Turns connection events into the one line the person reads, and stays quiet when nothing has
 * changed. The event methods pass a state and a text to enter(), which keeps both and returns the
 * text only if either is new; an empty result means there is nothing to show. Silence is measured
 * from silent_since_: connecting(), through_node() and heard() restart it, and tick() turns too
 * long a wait in Connecting into NotOnline. The caller supplies the time, so no method here reads
 * a clock.
 */
#include "client/connection_status.h"

#include <string_view>
#include <utility>

#include "protocol/device_id.h"
#include "protocol/messages.h"
#include "protocol/relay_fleet.h"

namespace kelu::client {

namespace {
constexpr const char* kEllipsis = "\xE2\x80\xA6";
}  // namespace

// Reached shares the fallback text only to complete the switch: relay_probed() deals with it
// before asking for a cause.
const char* reach_cause_text(net::Reach cause) {
    switch (cause) {
        case net::Reach::NameNotFound:
            return "name not found";
        case net::Reach::Refused:
            return "connection refused";
        case net::Reach::NoAnswer:
        case net::Reach::Reached:
            break;
    }
    return "no answer";
}

// An empty relay_host means a direct connection: connecting() then names direct_peer, and
// relay_probed() ignores its results.
ConnectionStatus::ConnectionStatus(std::string target_id, std::string relay_host,
                                   std::string direct_peer)
    : shown_id_(protocol::format_device_id(target_id)),
      relay_host_(std::move(relay_host)),
      direct_peer_(std::move(direct_peer)) {}

// Both state and line must match for a call to be dropped. Moving from one relay node to another
// stays in Connecting but changes the text, so it is still reported.
std::optional<std::string> ConnectionStatus::enter(ConnectionState state, std::string line) {
    if (state == state_ && line == line_) return std::nullopt;
    state_ = state;
    line_ = std::move(line);
    return line_;
}

// Begins a fresh wait: the silence restarts and earlier answers no longer count, so a failed probe
// may again report the relay as unreachable.
std::optional<std::string> ConnectionStatus::connecting(Clock::time_point now) {
    silent_since_ = now;
    heard_anything_ = false;
    std::string line = "Connecting to ";
    if (!shown_id_.empty()) line += shown_id_ + " ";
    line += relay_host_.empty() ? "directly to " + direct_peer_ : "through " + relay_host_;
    return enter(ConnectionState::Connecting, line + kEllipsis);
}

std::optional<std::string> ConnectionStatus::through_node(const std::string& node,
                                                          Clock::time_point now) {
    // Gives the new node a full silence period. heard_anything_ is left alone, so an answer
    // already received still outweighs a failed probe.
    silent_since_ = now;
    return enter(ConnectionState::Connecting, "Connecting through relay node " + node + kEllipsis);
}

std::optional<std::string> ConnectionStatus::relay_probed(net::Reach result,
                                                          Clock::time_point now) {
    if (relay_host_.empty()) return std::nullopt;
    if (result == net::Reach::Reached) {
        if (state_ != ConnectionState::RelayUnreachable) return std::nullopt;
        // A relay that is back says nothing yet about the device, so the wait starts over instead
        // of resuming the old silence.
        return connecting(now);
    }
    // An answer through the relay proves it reachable, whatever a probe found meanwhile.
    if (heard_anything_ ||
        (state_ != ConnectionState::Connecting && state_ != ConnectionState::RelayUnreachable)) {
        return std::nullopt;
    }
    // A repeated probe with the same cause yields the same line and is dropped by enter(); a
    // changed cause, such as refused after no answer, is shown.
    return enter(ConnectionState::RelayUnreachable,
                 "Cannot reach the relay " + relay_host_ + ": " + reach_cause_text(result));
}

// Each recognised reason leaves Connecting, which also stops tick() from reporting silence. An
// unavailable directory shares the NotOnline state with an absent device; only the text tells them
// apart.
std::optional<std::string> ConnectionStatus::bye_before_session(std::uint8_t reason) {
    switch (reason) {
        case protocol::kByeNotOnline:
            return enter(ConnectionState::NotOnline, "Device " + shown_id_ + " is not online.");
        case protocol::kByeAsking:
            return enter(ConnectionState::WaitingForAccept,
                         "Waiting for the person at " + shown_id_ + " to accept" + kEllipsis);
        case protocol::kByeRejected:
            return enter(ConnectionState::Refused,
                         "Device " + shown_id_ + " refused the connection.");
        case protocol::kByeBusy:
            return enter(ConnectionState::Busy, "Device " + shown_id_ + " is busy.");
        case protocol::kByeDirectoryDown:
            return enter(ConnectionState::NotOnline,
                         "The relay cannot look up device " + shown_id_ +
                             " right now (its directory is unavailable); still trying" + kEllipsis);
        default:
            return std::nullopt;  // a plain goodbye says nothing about the device
    }
}

// Uses the same state and text as the kByeAsking case, so when both arrive in a row the second
// shows nothing.
std::optional<std::string> ConnectionStatus::waiting_for_accept() {
    return enter(ConnectionState::WaitingForAccept,
                 "Waiting for the person at " + shown_id_ + " to accept" + kEllipsis);
}

std::optional<std::string> ConnectionStatus::key_changed() {
    return enter(ConnectionState::KeyChanged,
                 "Device " + shown_id_ +
                     " presented another key than the last time: someone else may hold this ID. "
                     "Not connected. If the device was set up again, use \"Forget this device\" "
                     "and connect again.");
}

std::optional<std::string> ConnectionStatus::fingerprint_not_confirmed() {
    return enter(ConnectionState::KeyChanged,
                 "Not connected to " + shown_id_ +
                     ": its device fingerprint was not confirmed, so the connection password was "
                     "not sent.");
}

std::optional<std::string> ConnectionStatus::unencrypted(bool refused) {
    if (refused) {
        return enter(ConnectionState::Unencrypted,
                     "Device " + shown_id_ +
                         " runs an older version that does not encrypt its sessions. Not "
                         "connected.");
    }
    return enter(ConnectionState::Unencrypted,
                 "Device " + shown_id_ + " runs an older version: this session is NOT encrypted.");
}

std::optional<std::string> ConnectionStatus::connected(bool encrypted) {
    // Kept so that picture_restored() can bring back the same line, encryption wording included.
    connected_line_ =
        "Connected to " + shown_id_ + (encrypted ? " (encrypted)." : " (NOT encrypted).");
    return enter(ConnectionState::Connected, connected_line_);
}

std::optional<std::string> ConnectionStatus::picture_failed(const std::string& why) {
    // Only a connected session can lose its picture, so a late report cannot overwrite a line such
    // as a refusal. NoPicture is let through so that a new cause replaces the old one.
    if (state_ != ConnectionState::Connected && state_ != ConnectionState::NoPicture) {
        return std::nullopt;
    }
    return enter(ConnectionState::NoPicture, "Connected to " + shown_id_ +
                                                 ", but the picture cannot come through the "
                                                 "relay: " +
                                                 why + ". Trying again.");
}

std::optional<std::string> ConnectionStatus::picture_restored() {
    if (state_ != ConnectionState::NoPicture) return std::nullopt;
    return enter(ConnectionState::Connected, connected_line_);
}

std::string no_device_key_line(const std::string& why) {
    return why + ": this device cannot make encrypted connections.";
}

std::optional<std::string> ConnectionStatus::no_device_key(const std::string& why) {
    return enter(ConnectionState::NoDeviceKey, no_device_key_line(why));
}

std::optional<std::string> ConnectionStatus::capture_failed(const std::string& why,
                                                            std::uint64_t frames_shown) {
    if (state_ != ConnectionState::Connected && state_ != ConnectionState::NoPicture) {
        return std::nullopt;
    }
    capture_failing_ = true;
    // The count at the failure is the baseline for pictures_shown(): after a failure at 120
    // frames, a call with 120 changes nothing, while 121 restores the connected line.
    frames_at_capture_failure_ = frames_shown;
    // The system's texts end in a full stop; the line adds its own.
    std::string_view cause = why;
    while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.remove_suffix(1);
    return enter(ConnectionState::NoPicture, "The remote device cannot capture its screen: " +
                                                 std::string(cause) + ". It keeps trying.");
}

std::optional<std::string> ConnectionStatus::pictures_shown(std::uint64_t frames_shown) {
    if (!capture_failing_ || frames_shown == frames_at_capture_failure_) return std::nullopt;
    capture_failing_ = false;
    return picture_restored();
}

// Records an answer from the other side. It returns a line only when the relay was thought
// unreachable, since the answer disproves that.
std::optional<std::string> ConnectionStatus::heard(Clock::time_point now) {
    std::optional<std::string> line;
    if (state_ == ConnectionState::RelayUnreachable) line = connecting(now);
    // Must follow connecting(), which clears this flag; set earlier, it would be lost and a failed
    // probe could bring the unreachable line back.
    heard_anything_ = true;
    silent_since_ = now;
    return line;
}

// The moment at which tick() would act, or nothing outside Connecting, where tick() has no effect.
std::optional<ConnectionStatus::Clock::time_point> ConnectionStatus::next_tick() const {
    if (state_ != ConnectionState::Connecting) return std::nullopt;
    return silent_since_ + kSilenceBeforeNotOnline;
}

std::optional<std::string> ConnectionStatus::tick(Clock::time_point now) {
    // The comparison is strict, so a call at exactly the time next_tick() gave already counts as
    // silence.
    if (state_ != ConnectionState::Connecting || now - silent_since_ < kSilenceBeforeNotOnline) {
        return std::nullopt;
    }
    return enter(ConnectionState::NotOnline, "Device " + shown_id_ + " is not online.");
}

}  // namespace kelu::client
