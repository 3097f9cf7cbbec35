/*
 * Turns the configuration into answers for a session: whether a client is refused, asked about or
 * accepted, and what an accepted one may do. The rights are resolved once from the selected
 * permission profile into a plain struct, which the denial functions then consult per input or
 * clipboard text. A denial maps to a log text, and a set of flags lets each reason be reported
 * once until reset.
 */
#include "config/access_policy.h"

#include <algorithm>

#include "config/setting_values.h"
#include "protocol/device_id.h"
#include "protocol/messages.h"

namespace kelu::config {

SessionRights session_rights(const AppConfig& config) {
    const auto& builtin = default_permission_profiles();
    // A list shorter than the expected number of profiles is replaced as a whole by the built-in
    // one, not filled up.
    const auto& list = config.PermissionProfiles.size() < kPermissionProfileCount
                           ? builtin
                           : config.PermissionProfiles;
    // A negative or too large selection falls back to the first profile: with 4 entries, both -1
    // and 4 give index 0.
    std::size_t index = 0;
    if (config.SelectedPermissionProfile >= 0 &&
        static_cast<std::size_t>(config.SelectedPermissionProfile) < list.size()) {
        index = static_cast<std::size_t>(config.SelectedPermissionProfile);
    }
    const PermissionProfile& p = list[index];
    SessionRights rights;
    // An unnamed profile borrows the built-in name at the same index, if there is one.
    rights.profile = p.Name.empty() && index < builtin.size() ? builtin[index].Name : p.Name;
    rights.profile_enabled = p.Enabled;
    // For a profile that is switched off, the individual rights keep the defaults of
    // SessionRights, whatever the profile itself says.
    if (p.Enabled) {
        rights.control = p.ControlDevice;
        rights.ctrl_alt_del = p.SendCtrlAltDel;
        rights.lock = p.LockDevice;
        rights.transfer_files = p.TransferFiles;
    }
    return rights;
}

// Builds one log line; a missing control right is also spelled out as view only.
std::string describe_rights(const SessionRights& rights) {
    const auto yes_no = [](bool b) { return b ? "yes" : "no"; };
    std::string text = "session rights (profile \"" + rights.profile + "\"";
    if (!rights.profile_enabled) text += ", switched off";
    text += "): control=";
    text += yes_no(rights.control);
    text += " ctrl_alt_del=";
    text += yes_no(rights.ctrl_alt_del);
    text += " lock=";
    text += yes_no(rights.lock);
    text += " files=";
    text += yes_no(rights.transfer_files);
    if (!rights.control) text += " (view only)";
    return text;
}

bool client_on_access_list(const AppConfig& config, std::string_view client_id) {
    if (!config.RestrictAccessAcl) return true;
    const std::string id = protocol::normalize_device_id(client_id);
    // Without this check, an empty id would match a list entry that also normalizes to empty.
    if (id.empty()) return false;
    // Both sides are normalized, so differences in spelling that normalization removes do not
    // matter.
    return std::any_of(
        config.AccessAllowedClients.begin(), config.AccessAllowedClients.end(),
        [&](const std::string& allowed) { return protocol::normalize_device_id(allowed) == id; });
}

bool password_proof_required(const AppConfig& config) {
    return config.InteractiveAccess == AccessPolicy::AutoAccept &&
           !config.UnattendedPasswordHash.empty();
}

bool open_to_anyone(const AppConfig& config) {
    return config.InteractiveAccess == AccessPolicy::AutoAccept &&
           config.UnattendedPasswordHash.empty();
}

// The access list comes first, so a valid proof does not help a client that is not on it. With
// AutoAccept and a password hash set, a listed client without a valid proof is asked about rather
// than refused; with no hash set, it is accepted directly.
AccessDecision decide_access(const AppConfig& config, std::string_view client_id,
                             bool proof_valid) {
    if (!client_on_access_list(config, client_id)) return AccessDecision::Refuse;
    if (config.InteractiveAccess != AccessPolicy::AutoAccept) return AccessDecision::Ask;
    if (password_proof_required(config) && !proof_valid) return AccessDecision::Ask;
    return AccessDecision::AutoAccept;
}

Denial input_denial(const SessionRights& rights, std::uint8_t kind) {
    // Control is the base right: without it every kind is denied as view only, even when the
    // Ctrl+Alt+Del or lock right is granted.
    if (!rights.control) return Denial::ViewOnly;
    if (kind == static_cast<std::uint8_t>(protocol::InputKind::SecureAttention) &&
        !rights.ctrl_alt_del) {
        return Denial::CtrlAltDel;
    }
    if (kind == static_cast<std::uint8_t>(protocol::InputKind::Lock) && !rights.lock) {
        return Denial::Lock;
    }
    return Denial::None;
}

Denial clipboard_denial(const SessionRights& rights) {
    return rights.control ? Denial::None : Denial::Clipboard;
}

std::string_view denial_text(Denial denial) {
    switch (denial) {
        case Denial::None:
            return {};
        case Denial::ViewOnly:
            return "input dropped \xE2\x80\x94 view-only session (no right to control the device)";
        case Denial::CtrlAltDel:
            return "Ctrl+Alt+Del dropped \xE2\x80\x94 no right to send Ctrl+Alt+Del";
        case Denial::Lock:
            return "lock request dropped \xE2\x80\x94 no right to lock the device";
        case Denial::Clipboard:
            return "clipboard text from client not written \xE2\x80\x94 view-only session";
    }
    // Reached only for a value outside the cases above.
    return {};
}

bool DenialNotices::first(Denial denial) {
    if (denial == Denial::None) return false;
    // exchange() sets the flag and returns its previous value in one step, so the first call for a
    // reason gives true and later ones false.
    return !seen_[static_cast<std::size_t>(denial)].exchange(true);
}

// Makes each reason reportable again.
void DenialNotices::reset() {
    for (auto& s : seen_) s = false;
}

}  // namespace kelu::config
