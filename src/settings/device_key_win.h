// The device's own X25519 key pair, made on first start from the system's random source and
// kept in "DeviceKey" protected for the current Windows user like the connection password. The
// private key is never logged or shown.
#pragma once

#include "platform/windows_only.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "crypto/x25519.h"

namespace kelu::config {

enum class DeviceKeyError : std::uint8_t {
    Unreadable,   // a stored key that cannot be unprotected or read: it is left as it is
    NoRandom,     // the system's random source or the key arithmetic failed
    WriteFailed,  // the new key could not be stored
};
std::string_view device_key_error_text(DeviceKeyError error);

struct DeviceKeyLoad {
    std::optional<crypto::KeyPair> key;
    DeviceKeyError error = DeviceKeyError::Unreadable;  // when `key` is empty
    bool created = false;                               // made by this call
};

// The stored pair, or a new one stored now when there is none. A stored value that cannot be
// read is never replaced silently (peers that pinned it would refuse this device): that is an
// error the caller shows, and replace_device_key() is the explicit way out.
DeviceKeyLoad load_or_create_device_key();
// Makes and stores a new pair in place of any stored one.
DeviceKeyLoad replace_device_key();

}  // namespace kelu::config
