/*
 * Supplies the built-in permission profiles, composes the registry value name of a profile's
 * field, and repairs a profile list so that each of its four entries has a name.
 */
#include "config/permission_profiles.h"

namespace kelu::config {

const std::vector<PermissionProfile>& default_permission_profiles() {
    // Function-local static: initialisation is safe against concurrent first use.
    static const std::vector<PermissionProfile> profiles = {
        {"Default", true, true, true, true, true},
        {"Screen Sharing", true, false, false, false, false},
        {"Full Access", true, true, true, true, true},
        {"Unattended Access", true, true, true, true, true},
    };
    return profiles;
}

std::wstring profile_value_name(int index, std::wstring_view field) {
    std::wstring name = L"PermProf" + std::to_wstring(index) + L"_";
    name += field;
    return name;
}

void normalize_permission_profiles(std::vector<PermissionProfile>& list) {
    const auto& builtin = default_permission_profiles();
    // A short list is replaced whole, not padded: with three customised profiles, those three are
    // lost as well.
    if (list.size() < kPermissionProfileCount) {
        list = builtin;
        return;
    }
    // Can only shrink the list, since shorter ones returned above; i therefore stays inside
    // builtin too.
    list.resize(kPermissionProfileCount);
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].Name.empty()) list[i].Name = builtin[i].Name;
    }
}

}  // namespace kelu::config
