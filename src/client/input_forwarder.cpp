/*
 * Sends key and mouse records over the routes it was given, and drops them while the session is
 * not live. Keys are recorded as they are sent, so release_all_keys can later undo them.
 */
#include "client/input_forwarder.h"

#include "protocol/messages.h"

namespace kelu::client {

bool InputForwarder::send(protocol::ByteView record) {
    if (record.empty() || !routes_.live()) return false;
    if (routes_.relay_mode) {
        // Both calls are made before the results are combined; joining them directly with || would
        // skip the stream whenever the datagram went out.
        const bool datagram = routes_.datagram(record);
        const bool stream = routes_.stream(record);
        return datagram || stream;
    }
    return routes_.stream(record) || routes_.datagram(record);
}

void InputForwarder::key(std::uint16_t code, std::uint16_t scan, bool down, bool extended,
                         bool unicode) {
    if (!routes_.live()) return;
    const std::uint8_t flags = key_event_flags(scan, extended, unicode);
    send(protocol::build_key(code, down, flags, scan));
    keys_.record(code, scan, down, unicode, flags);
}

void InputForwarder::mouse(RemotePoint at, int button, bool down, int wheel) {
    if (!routes_.live()) return;
    // Only plain moves are filtered; a click or wheel turn at an unchanged position still goes
    // out.
    const bool move = button < 0 && wheel == 0;
    if (move && moves_.is_repeat(at)) return;
    send(mouse_event_record(at, button, down, wheel));
    if (move) moves_.sent(at);
}

void InputForwarder::release_all_keys() {
    if (routes_.live()) {
        for (const KeyTracker::HeldKey& held : keys_.held()) {
            send(protocol::build_key(held.code, false, held.flags, held.scan));
        }
    }
    keys_.clear();
}

}  // namespace kelu::client
