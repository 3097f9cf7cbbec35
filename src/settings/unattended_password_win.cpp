/*
 * Sets or clears the unattended-access password hash, changing the process-wide record first and
 * the registry value after it.
 */
#include <windows.h>

#include "platform/registry_win.h"
#include "settings/secret_text_win.h"
#include "settings/unattended_password_win.h"

namespace kelu::config {

// Registry helpers of the platform layer.
using namespace kelu::platform;

bool set_unattended_password(std::string_view password, AppConfig& screen) {
    const std::string device_id = app_config().read([](const AppConfig& c) { return c.KeluId; });
    const std::string hash = hash_unattended_password(password, device_id);
    // Leaves before anything is changed, both for an empty password and for failed hashing.
    if (hash.empty()) return false;
    app_config().update([&](AppConfig& c) { c.UnattendedPasswordHash = hash; });
    screen.UnattendedPasswordHash = hash;
    RegKey key = create_settings_key();
    const std::string stored = protect_secret_text(hash);
    // The registry gets the text from protect_secret_text, not the bare hash. If this last step
    // fails, both records already hold the new hash for this run.
    return key && !stored.empty() && reg_write_text(key.get(), L"UnattendedPasswordHash", stored);
}

void clear_unattended_password() {
    app_config().update([](AppConfig& c) { c.UnattendedPasswordHash.clear(); });
    RegKey key = create_settings_key();
    if (key) reg_delete_value(key.get(), L"UnattendedPasswordHash");
}

}  // namespace kelu::config
