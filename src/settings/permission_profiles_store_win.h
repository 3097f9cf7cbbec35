// Permission profiles in the settings key: five values per profile ("PermProf<i>_<field>").
#pragma once

#include <windows.h>

#include "config/permission_profiles.h"
#include "settings/save_result.h"
#include "settings/value_writer_win.h"

namespace kelu::config {

// The stored profile of `index` over its built-in values (or over an all-rights "Default"
// profile for an index outside 0..3). Missing, empty or unreadable values keep the fallback.
PermissionProfile read_permission_profile(HKEY key, int index);
// Into a save under way, which keeps the first failure.
void write_permission_profile(ValueWriter& out, int index, const PermissionProfile& profile);
// On its own: success or the first value that failed.
SaveResult write_permission_profile(HKEY key, int index, const PermissionProfile& profile);

}  // namespace kelu::config
