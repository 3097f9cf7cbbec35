/*
 * Loads the device's key pair from the registry, or makes one when no text is stored. Loading and
 * replacing share one routine that generates, protects and writes a pair, and hands it out only
 * once the write succeeded. Only the private half is stored; the public half is computed again on
 * each load.
 */
#include "settings/device_key_win.h"

#include "platform/registry_win.h"
#include "secure/handshake_text.h"
#include "settings/secret_text_win.h"

namespace kelu::config {

using platform::RegKey;

namespace {
constexpr const wchar_t* kDeviceKeyValue = L"DeviceKey";

// Leaves `key` empty, which is what marks a failure: `error` reads Unreadable even in a successful
// result, so test `key` first.
DeviceKeyLoad fail(DeviceKeyError error) {
    DeviceKeyLoad out;
    out.error = error;
    return out;
}

DeviceKeyLoad create_and_store(HKEY key) {
    auto pair = crypto::generate_key_pair();
    if (!pair) return fail(DeviceKeyError::NoRandom);
    std::string hex = secure::key_hex(pair->private_key);
    const std::string stored = protect_secret_text(hex);
    // Wiped before the result is checked, so the hex text is cleared on the failing path too.
    crypto::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(hex.data()), hex.size()));
    // Protection that fails gives an empty text; writing that would look like "no key" to the next
    // load.
    if (stored.empty() || !platform::reg_write_text(key, kDeviceKeyValue, stored))
        return fail(DeviceKeyError::WriteFailed);
    DeviceKeyLoad out;
    out.key = *pair;
    out.created = true;
    // `out.key` is a copy of its own, so this clears only the local pair.
    crypto::wipe(pair->private_key);
    return out;
}
}  // namespace

std::string_view device_key_error_text(DeviceKeyError error) {
    switch (error) {
        case DeviceKeyError::Unreadable:
            return "The device key stored for this user cannot be read";
        case DeviceKeyError::NoRandom:
            return "The device key could not be made: the system's cryptography failed";
        case DeviceKeyError::WriteFailed:
            return "The device key could not be saved in the registry";
    }
    return "Device key error";
}

DeviceKeyLoad load_or_create_device_key() {
    // Read without asking to write: a settings key that refuses writing (locked down by an
    // administrator) still holds the key this device has.
    std::string stored;
    if (RegKey key = platform::open_user_key_for_read(platform::kSettingsKeyPath);
        !key || !platform::reg_read_long_text(key.get(), kDeviceKeyValue, stored)) {
        stored.clear();
    }
    if (stored.empty()) {
        RegKey key = platform::create_settings_key();
        if (!key) return fail(DeviceKeyError::WriteFailed);
        return create_and_store(key.get());
    }
    // Only the protected form is ours; a clear value would be a secret left readable.
    if (!stored.starts_with(kProtectedTextMarker)) return fail(DeviceKeyError::Unreadable);
    std::string hex = reveal_secret_text(stored);
    const auto private_key = secure::key_from_hex(hex);
    crypto::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(hex.data()), hex.size()));
    // Returns without writing, so the stored value stays as it was.
    if (!private_key) return fail(DeviceKeyError::Unreadable);
    DeviceKeyLoad out;
    out.key = crypto::key_pair_from_private(*private_key);
    if (!out.key) out.error = DeviceKeyError::NoRandom;
    return out;
}

// Never reads the old value, so it also works when that one is unreadable; if generation fails,
// the old value remains.
DeviceKeyLoad replace_device_key() {
    RegKey key = platform::create_settings_key();
    if (!key) return fail(DeviceKeyError::WriteFailed);
    return create_and_store(key.get());
}

}  // namespace kelu::config
