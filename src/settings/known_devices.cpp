#include "settings/known_devices.h"

namespace kelu::config {

PinCheck compare_pin(const PinLookup& pinned, const crypto::Key& presented) {
    switch (pinned.state) {
        case PinLookup::State::None:
            return PinCheck::FirstContact;
        case PinLookup::State::Pinned:
            return crypto::equal_in_constant_time(pinned.key, presented) ? PinCheck::Matches
                                                                         : PinCheck::Differs;
        case PinLookup::State::Unreadable:
            break;
    }
    // A damaged pin is never taken for first contact: that would let any key re-pin the ID.
    return PinCheck::Differs;
}

std::string pin_not_saved_line(std::string_view shown_id) {
    return "The key of device " + std::string(shown_id) +
           " could not be saved: its next connection cannot be checked against this one and "
           "counts as a first connection again.";
}

}  // namespace kelu::config
