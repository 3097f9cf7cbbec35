/*
 * Maps one permission profile to a group of registry values whose names are formed from the index
 * and a field name. Reading starts from a default profile and overlays what is stored; writing
 * puts out all six fields. The field names in the reader and the writer must stay the same, or a
 * saved setting would read back as its default.
 */
#include "settings/permission_profiles_store_win.h"

#include "platform/registry_win.h"

namespace kelu::config {

// Registry helpers of the platform layer.
using namespace kelu::platform;

PermissionProfile read_permission_profile(HKEY key, int index) {
    const auto& builtin = default_permission_profiles();
    // This is a copy, so the overlay below leaves the built-in list unchanged. An index outside
    // that list, such as -1, starts from "Default" with its five flags on.
    PermissionProfile p = (index >= 0 && static_cast<std::size_t>(index) < builtin.size())
                              ? builtin[static_cast<std::size_t>(index)]
                              : PermissionProfile{"Default", true, true, true, true, true};
    // Any stored number other than 0 reads as true. The fallback is the field's current value, so
    // a missing value affects that field alone.
    auto flag = [&](const wchar_t* field, bool fallback) {
        return reg_read_dword(key, profile_value_name(index, field).c_str(), fallback ? 1 : 0) != 0;
    };
    p.Name = reg_read_text(key, profile_value_name(index, L"Name").c_str(), p.Name);
    p.Enabled = flag(L"Enabled", p.Enabled);
    p.ControlDevice = flag(L"ControlDevice", p.ControlDevice);
    p.SendCtrlAltDel = flag(L"SendCtrlAltDel", p.SendCtrlAltDel);
    p.LockDevice = flag(L"LockDevice", p.LockDevice);
    p.TransferFiles = flag(L"TransferFiles", p.TransferFiles);
    return p;
}

// Takes the caller's writer, so several profiles can go through one writer before its result is
// asked for.
void write_permission_profile(ValueWriter& out, int index, const PermissionProfile& p) {
    out.text(profile_value_name(index, L"Name").c_str(), p.Name);
    out.flag(profile_value_name(index, L"Enabled").c_str(), p.Enabled);
    out.flag(profile_value_name(index, L"ControlDevice").c_str(), p.ControlDevice);
    out.flag(profile_value_name(index, L"SendCtrlAltDel").c_str(), p.SendCtrlAltDel);
    out.flag(profile_value_name(index, L"LockDevice").c_str(), p.LockDevice);
    out.flag(profile_value_name(index, L"TransferFiles").c_str(), p.TransferFiles);
}

SaveResult write_permission_profile(HKEY key, int index, const PermissionProfile& p) {
    ValueWriter out(key);
    write_permission_profile(out, index, p);
    return out.result();
}

}  // namespace kelu::config
