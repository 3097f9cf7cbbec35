// The settings record in HKEY_CURRENT_USER: one value per field, the upgrade of keys written by
// older versions, and the removal of values this version no longer uses.
#include "settings/settings_store_win.h"

#include <string_view>
#include <type_traits>
#include <variant>

#include "config/settings_fields.h"
#include "log/log.h"
#include "platform/registry_win.h"
#include "platform/system_error_win.h"
#include "settings/permission_profiles_store_win.h"
#include "settings/secret_text_win.h"
#include "settings/settings_upgrade.h"
#include "settings/value_writer_win.h"
#include "relay/relay_endpoint.h"
#include "system/start_with_windows_win.h"

namespace kelu::config {

// Registry helpers of the platform layer.
using namespace kelu::platform;
namespace {

// A secret's stored form may be the protected one (longer than the 511-unit text limit) or the
// plain text an older version wrote; the next save protects it.
std::string read_secret(HKEY key, const wchar_t* name) {
    std::string stored;
    if (!reg_read_long_text(key, name, stored)) return {};
    return reveal_secret_text(stored);
}

void read_field(HKEY key, const SettingsField& f, AppConfig& c) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(c.*member)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (f.kind == FieldKind::Secret) {
                    c.*member = read_secret(key, f.name);
                    return;
                }
                std::string text = reg_read_text(key, f.name, "");
                if (text.empty() && f.older_name) text = reg_read_text(key, f.older_name, "");
                c.*member = text.empty() ? std::string(f.text) : std::move(text);
            } else {
                const auto fallback = static_cast<std::uint32_t>(f.when_missing.value_or(f.number));
                const std::uint32_t raw = reg_read_dword(key, f.name, fallback);
                if constexpr (std::is_same_v<T, bool>) {
                    c.*member = raw != 0;
                } else {
                    c.*member = static_cast<T>(in_stored_range(f, raw));
                }
            }
        },
        f.member);
}

void write_field(ValueWriter& out, const SettingsField& f, const AppConfig& c) {
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(c.*member)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (f.kind == FieldKind::Secret) {
                    out.text(f.name, protect_secret_text(c.*member));
                    return;
                }
                out.text(f.name, c.*member);
                if (f.copy_name) out.text(f.copy_name, c.*member);
            } else if constexpr (std::is_same_v<T, bool>) {
                out.flag(f.name, c.*member);
            } else {
                out.dword(f.name,
                          static_cast<std::uint32_t>(in_stored_range(f, field_number(c.*member))));
            }
        },
        f.member);
}

void read_fields(HKEY key, AppConfig& c) {
    for (const SettingsField& f : settings_fields()) read_field(key, f, c);
    // The lists and the profile choice are stored in forms of their own.
    c.AccessAllowedClients =
        parse_access_allowed_clients(reg_read_text(key, L"AccessAllowedClients", ""));

    c.PermissionProfiles = default_permission_profiles();
    for (std::size_t i = 0; i < c.PermissionProfiles.size(); ++i) {
        c.PermissionProfiles[i] = read_permission_profile(key, static_cast<int>(i));
    }
    normalize_permission_profiles(c.PermissionProfiles);
    c.SelectedPermissionProfile =
        static_cast<std::int32_t>(reg_read_dword(key, L"SelectedPermissionProfile", 0));
    if (c.SelectedPermissionProfile < 0 ||
        static_cast<std::size_t>(c.SelectedPermissionProfile) >= c.PermissionProfiles.size()) {
        c.SelectedPermissionProfile = 0;
    }
}

}  // namespace

bool load_settings(AppConfig& target) {
    AppConfig c;
    bool current_key = false;
    RegKey key = open_settings_key_for_read(&current_key);
    if (!key) {
        relay::relay_settings_changed(c);
        relay::normalize_relay_settings(c);
        c.ScreenshotPath = default_screenshot_folder();
        target = c;
        return false;
    }
    read_fields(key.get(), c);
    StoredKeyFacts facts;
    facts.current_key = current_key;
    facts.has_version = reg_has_value(key.get(), L"SettingsVersion");
    facts.version = reg_read_dword(key.get(), L"SettingsVersion", 0);
    facts.has_device_id =
        reg_has_value(key.get(), L"KeluId") || reg_has_value(key.get(), L"KeluCode");
    const std::uint32_t version = ladder_start_version(facts);
    apply_settings_upgrade(c, version);
    key.close();

    force_setting_ranges(c);
    if (version < 38) relay::normalize_relay_settings(c);
    const bool relay_changed = relay::relay_settings_changed(c);
    target = c;
    // Older or foreign keys are written back at once, so the ladder runs once per key.
    if (version < kSettingsVersion || !facts.has_version || relay_changed) {
        // A failed write-back is logged by the save and tried again on the next load.
        static_cast<void>(save_settings(target));
    }
    return true;
}

SaveResult write_settings(HKEY key, const AppConfig& c) {
    AppConfig relay_fields = c;
    relay::normalize_relay_settings(relay_fields);

    ValueWriter out(key);
    for (const SettingsField& f : settings_fields()) {
        write_field(out, f, f.relay ? relay_fields : c);
        // The lists and the profile choice have forms of their own; they have always been
        // written at these points of a save.
        const std::wstring_view name = f.name;
        if (name == L"RestrictAccessAcl") {
            out.text(L"AccessAllowedClients", join_with_commas(c.AccessAllowedClients));
        } else if (name == L"GlobalLockRemoteOnSessionEnd") {
            out.dword(L"SelectedPermissionProfile",
                      static_cast<std::uint32_t>(c.SelectedPermissionProfile));
            std::vector<PermissionProfile> profiles = c.PermissionProfiles;
            normalize_permission_profiles(profiles);
            for (std::size_t i = 0; i < profiles.size(); ++i) {
                write_permission_profile(out, static_cast<int>(i), profiles[i]);
            }
        }
    }
    out.dword(L"SettingsVersion", kSettingsVersion);

    // An older key's values are the only copy of what failed to be written in their place.
    if (!out.failed()) {
        for (const std::wstring& name : legacy_value_names()) reg_delete_value(key, name.c_str());
    }
    return out.result();
}

SaveResult save_settings(const AppConfig& c) {
    long error = 0;
    RegKey key = create_settings_key(&error);
    if (!key) {
        const auto code = static_cast<std::uint32_t>(error);
        SaveResult failed = SaveFailure{kSettingsKeyName, code, system_error_text(code)};
        log::log_message(log::LogLevel::Error, "config", save_failure_text(failed));
        return failed;
    }
    SaveResult result = write_settings(key.get(), c);
    key.close();
    if (!result) log::log_message(log::LogLevel::Error, "config", save_failure_text(result));
    system::apply_start_with_windows(c.StartWithWindows);
    return result;
}

}  // namespace kelu::config
