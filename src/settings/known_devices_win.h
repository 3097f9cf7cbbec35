// The pin stores in the registry, under the settings key's "KnownHosts" and "KnownClients"
// subkeys.
#pragma once

#include "platform/windows_only.h"

#include <string_view>

#include "settings/known_devices.h"

namespace kelu::config {

// `device_id` as typed or received; only nine-digit IDs are ever pinned.
PinLookup read_pin(PinStore store, std::string_view device_id);
// False for an ID that is not nine digits or a failed write.
bool write_pin(PinStore store, std::string_view device_id, const crypto::Key& public_key);
// Clears the pin ("Forget this device"); true when no pin remains.
bool forget_pin(PinStore store, std::string_view device_id);

// The whole check of a presented key: reads the pin, pins the key on first contact. `stored` is
// set false when a first contact could not be pinned (the session may go on; the person is told
// that the key will be asked about again).
PinCheck check_and_pin(PinStore store, std::string_view device_id, const crypto::Key& public_key,
                       bool* stored = nullptr);

}  // namespace kelu::config
