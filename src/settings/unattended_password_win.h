// The unattended-access password in the registry: storing or clearing its hash (the hashing
// and the handshake proof are portable, in unattended_password.h).
#pragma once

#include "platform/windows_only.h"

#include <string_view>

#include "config/app_config.h"
#include "settings/unattended_password.h"

namespace kelu::config {

// Hashes with the process-wide device ID, stores the hash in the process-wide record, in
// `screen` and in the registry. False for an empty password (nothing changes) or a failed write.
bool set_unattended_password(std::string_view password, AppConfig& screen);
// Empties the process-wide hash and deletes the registry value.
void clear_unattended_password();

}  // namespace kelu::config
