// Named sets of rights for remote users; the configuration always carries exactly four.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelu::config {

struct PermissionProfile {
    std::string Name;
    bool Enabled = true;
    bool ControlDevice = true;
    bool SendCtrlAltDel = true;
    bool LockDevice = true;
    bool TransferFiles = true;  // send files to this device and fetch files from it

    bool operator==(const PermissionProfile&) const = default;
};

inline constexpr std::size_t kPermissionProfileCount = 4;

// The four built-in profiles, created once per process.
const std::vector<PermissionProfile>& default_permission_profiles();

// "PermProf" + index + "_" + field, as a UTF-16 registry value name.
std::wstring profile_value_name(int index, std::wstring_view field);

// Keeps the list at four named profiles: fewer than four become the built-ins; extra entries
// are dropped and empty names take the built-in name of that index.
void normalize_permission_profiles(std::vector<PermissionProfile>& list);

}  // namespace kelu::config
