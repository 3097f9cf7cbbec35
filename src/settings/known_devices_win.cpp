/*
 * Keeps pins as registry text values, one subkey per store and one value per device ID. Each
 * operation first turns the ID into a value name, and an empty name stops it before the registry
 * is touched. check_and_pin() joins the steps: read_pin() gives the state, compare_pin() judges
 * it, and write_pin() runs on first contact.
 */
#include "settings/known_devices_win.h"

#include <string>

#include "platform/registry_win.h"
#include "protocol/device_id.h"
#include "secure/handshake_text.h"

namespace kelu::config {

using platform::RegKey;

namespace {

std::wstring store_path(PinStore store) {
    return std::wstring(platform::kSettingsKeyPath) +
           (store == PinStore::KnownHosts ? L"\\KnownHosts" : L"\\KnownClients");
}

// The value name: the ID's nine digits; empty for anything else.
std::wstring value_name(std::string_view device_id) {
    const std::string id = protocol::normalize_device_id(device_id);
    if (id.size() != protocol::kDeviceIdDigits) return {};
    // Widening char by char is enough because ASCII digits have the same codes in UTF-16.
    return std::wstring(id.begin(), id.end());
}

}  // namespace

PinLookup read_pin(PinStore store, std::string_view device_id) {
    PinLookup out;
    const std::wstring name = value_name(device_id);
    if (name.empty()) return out;
    RegKey key = platform::open_user_key_for_read(store_path(store).c_str());
    if (!key) return out;
    std::string text;
    if (!platform::reg_read_long_text(key.get(), name.c_str(), text)) {
        // A value of another type is still a pin that is there.
        if (RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
            ERROR_SUCCESS)
            out.state = PinLookup::State::Unreadable;
        return out;
    }
    if (const auto k = secure::key_from_hex(text)) {
        out.state = PinLookup::State::Pinned;
        out.key = *k;
    } else {
        out.state = PinLookup::State::Unreadable;
    }
    return out;
}

bool write_pin(PinStore store, std::string_view device_id, const crypto::Key& public_key) {
    const std::wstring name = value_name(device_id);
    if (name.empty()) return false;
    RegKey key = platform::create_user_key(store_path(store).c_str());
    return key && platform::reg_write_text(key.get(), name.c_str(), secure::key_hex(public_key));
}

bool forget_pin(PinStore store, std::string_view device_id) {
    const std::wstring name = value_name(device_id);
    if (name.empty()) return true;  // nothing of that form is ever pinned
    RegKey key = platform::create_user_key(store_path(store).c_str());
    if (!key) return read_pin(store, device_id).state == PinLookup::State::None;
    platform::reg_delete_value(key.get(), name.c_str());
    // The outcome is judged by reading back and not by the delete call, so forgetting a device
    // that was not pinned also succeeds.
    return read_pin(store, device_id).state == PinLookup::State::None;
}

PinCheck check_and_pin(PinStore store, std::string_view device_id, const crypto::Key& public_key,
                       bool* stored) {
    const PinCheck check = compare_pin(read_pin(store, device_id), public_key);
    // The || skips the write unless this is first contact, so a pin that differs is not
    // overwritten. `ok` is then true for Matches and Differs alike: it tells about saving, not
    // about acceptance, which is the return value's part.
    const bool ok = check != PinCheck::FirstContact || write_pin(store, device_id, public_key);
    if (stored) *stored = ok;
    return check;
}

}  // namespace kelu::config
