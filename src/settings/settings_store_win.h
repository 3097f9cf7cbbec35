// The settings record in the current user's registry branch.
#pragma once

#include "platform/windows_only.h"

#include "config/app_config.h"

namespace kelu::config {

// Replaces `config` with the defaults plus what the registry holds. False when no settings
// key exists.
bool load_settings(AppConfig& config);
// Writes `config` to the current key. False only when the key cannot be opened for writing.
[[nodiscard]] bool save_settings(const AppConfig& config);

}  // namespace kelu::config
