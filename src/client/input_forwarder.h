// Forwards the viewer's keyboard and mouse to the host: which way each record travels, the keys
// the host believes are held (released again when the viewer loses focus or the session ends)
// and plain moves that repeat the last position, which are not sent.
// Used on the client thread only: no lock of its own.
#pragma once

#include <functional>

#include "client/input_tracking.h"
#include "protocol/bytes.h"

namespace kelu::client {

class InputForwarder {
public:
    // Records go out only while `live` says the session is. `datagram` sends one record as an
    // input datagram of the session; `stream` sends it over the relay stream and is false while
    // the stream is not connected. Through a relay a record travels both ways (the host takes
    // the first copy and drops the other); directly the stream, when there is one, is
    // preferred to the datagram.
    struct Routes {
        std::function<bool()> live;
        std::function<bool(protocol::ByteView)> datagram;
        std::function<bool(protocol::ByteView)> stream;
        bool relay_mode = false;
    };

    explicit InputForwarder(Routes routes) : routes_(std::move(routes)) {}

    // One input record; true when it went out at least one way.
    bool send(protocol::ByteView record);
    void key(std::uint16_t code, std::uint16_t scan, bool down, bool extended, bool unicode);
    // A viewer mouse report at its place on the remote screen (see mouse_event_record).
    void mouse(RemotePoint at, int button, bool down, int wheel);
    // Key-ups for every key sent as pressed, in the form it was pressed with; then none is held.
    void release_all_keys();
    // A new session: the host knows no position yet.
    void forget_position() { moves_.reset(); }

private:
    Routes routes_;
    KeyTracker keys_;
    MoveFilter moves_;
};

}  // namespace kelu::client
