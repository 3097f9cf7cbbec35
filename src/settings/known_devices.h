// Pinned device keys: the client keeps the keys of the hosts it met ("KnownHosts"), the host
// those of the clients it met ("KnownClients"); each value is named by the nine-digit ID and
// holds the 64 hex digits of the public key. First contact pins; a different key for a known ID
// is refused until the pin is forgotten.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"

namespace kelu::config {

enum class PinStore : std::uint8_t { KnownHosts, KnownClients };

struct PinLookup {
    enum class State : std::uint8_t {
        None,        // never met
        Pinned,      // `key` holds the pinned key
        Unreadable,  // a value is there but is no key: treated as a pin that matches nothing
    };
    State state = State::None;
    crypto::Key key{};
};

enum class PinCheck : std::uint8_t {
    FirstContact,  // nothing pinned: pin the key now and tell the person
    Matches,
    Differs,  // someone else may hold this ID: refuse
};

// What a presented key means against what is pinned.
PinCheck compare_pin(const PinLookup& pinned, const crypto::Key& presented);

// What the person is told when a device's key could not be saved (`shown_id` as displayed):
// the session goes on, but the next one cannot be checked against it.
std::string pin_not_saved_line(std::string_view shown_id);

}  // namespace kelu::config
