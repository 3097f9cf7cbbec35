// The settings record in the current user's registry branch.
#pragma once

#include "platform/windows_only.h"

#include <windows.h>

#include "config/app_config.h"
#include "settings/save_result.h"

namespace kelu::config {

// Replaces `config` with the defaults plus what the registry holds. False when no settings
// key exists.
bool load_settings(AppConfig& config);
// Writes `config` to the current key (created when missing) and the logon entry. Success, or
// the key or first value the registry refused, with the Windows error; the failure is logged
// too. Values after a refused one are still written.
[[nodiscard]] SaveResult save_settings(const AppConfig& config);
// The values of `config` into a key the caller opened (save_settings without the key and the
// logon entry). Legacy values are removed only when every write succeeded.
[[nodiscard]] SaveResult write_settings(HKEY key, const AppConfig& config);

}  // namespace kelu::config
