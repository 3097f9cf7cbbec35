// The settings record in HKEY_CURRENT_USER: one value per field, the upgrade of keys written by
// older versions, and the removal of values this version no longer uses.
#include "settings/settings_store_win.h"

#include "settings/permission_profiles_store_win.h"
#include "log/log.h"
#include "platform/registry_win.h"
#include "platform/system_error_win.h"
#include "settings/secret_text_win.h"
#include "settings/settings_upgrade.h"
#include "settings/value_writer_win.h"
#include "relay/relay_endpoint.h"
#include "system/start_with_windows_win.h"

namespace kelu::config {

// Registry helpers of the platform layer.
using namespace kelu::platform;
namespace {

bool read_flag(HKEY key, const wchar_t* name, bool fallback) {
    return reg_read_dword(key, name, fallback ? 1 : 0) != 0;
}
std::uint16_t read_u16(HKEY key, const wchar_t* name, std::uint16_t fallback) {
    return static_cast<std::uint16_t>(reg_read_dword(key, name, fallback) & 0xFFFF);
}
std::uint8_t read_u8(HKEY key, const wchar_t* name, std::uint8_t fallback) {
    return static_cast<std::uint8_t>(reg_read_dword(key, name, fallback) & 0xFF);
}
std::int32_t read_i32(HKEY key, const wchar_t* name, std::int32_t fallback) {
    return static_cast<std::int32_t>(
        reg_read_dword(key, name, static_cast<std::uint32_t>(fallback)));
}

// A secret's stored form may be the protected one (longer than the 511-unit text limit) or the
// plain text an older version wrote; the next save protects it.
std::string read_secret(HKEY key, const wchar_t* name) {
    std::string stored;
    if (!reg_read_long_text(key, name, stored)) return {};
    return reveal_secret_text(stored);
}

void read_fields(HKEY key, AppConfig& c) {
    c.Mode = reg_read_dword(key, L"Mode", 0) == 1 ? 1 : 0;
    c.AllowDirectLan = read_flag(key, L"AllowDirectLan", true);
    c.UseRelay = read_flag(key, L"UseRelay", true);
    c.RelayHost = reg_read_text(key, L"RelayHost", c.RelayHost);
    c.RelaySignalingPort = read_u16(key, L"RelaySignalingPort", 0);
    c.RelayUdpPort = read_u16(key, L"RelayUdpPort", 0);
    c.RelayVideoPort = read_u16(key, L"RelayVideoPort", 0);
    c.RelayFilePort = read_u16(key, L"RelayFilePort", 0);
    c.RelayServerPlatform = read_u8(key, L"RelayServerPlatform", 0);
    c.RelayServerHost = reg_read_text(key, L"RelayServerHost", c.RelayServerHost);
    c.RelayServerUser = reg_read_text(key, L"RelayServerUser", c.RelayServerUser);
    c.Port = read_u16(key, L"Port", c.Port);
    c.StartWithWindows = read_flag(key, L"StartWithWindows", true);
    c.AutoSetupDone = read_flag(key, L"AutoSetupDone", false);
    c.HostIp = reg_read_text(key, L"HostIp", c.HostIp);
    c.KeluId = reg_read_text(key, L"KeluId", "");
    if (c.KeluId.empty()) c.KeluId = reg_read_text(key, L"KeluCode", "");
    c.RemoteKeluId = reg_read_text(key, L"RemoteKeluId", "");
    if (c.RemoteKeluId.empty()) c.RemoteKeluId = reg_read_text(key, L"SessionId", "");
    c.MaxWidth = reg_read_dword(key, L"MaxWidth", c.MaxWidth);
    c.JpegQuality = read_i32(key, L"JpegQuality", c.JpegQuality);
    c.FrameMs = read_i32(key, L"FrameMs", c.FrameMs);
    c.AdaptiveFps = read_flag(key, L"AdaptiveFps", c.AdaptiveFps);
    c.AutoAdaptResolution = read_flag(key, L"AutoAdaptResolution", c.AutoAdaptResolution);
    c.QualityPreset = read_u8(key, L"QualityPreset", c.QualityPreset);
    c.ViewMode = read_u8(key, L"ViewMode", c.ViewMode);
    c.KeyboardCapture = read_flag(key, L"KeyboardCapture", false);
    c.FastKeyRepeat = read_flag(key, L"FastKeyRepeat", false);
    c.StartFullscreen = read_flag(key, L"StartFullscreen", false);
    c.FullscreenMode = read_u8(key, L"FullscreenMode", c.FullscreenMode);
    c.ShowCursor = read_flag(key, L"ShowCursor", c.ShowCursor);
    c.ScreenshotPath = reg_read_text(key, L"ScreenshotPath", c.ScreenshotPath);
    c.InteractiveAccess = read_u8(key, L"InteractiveAccess", c.InteractiveAccess);
    c.UnattendedPasswordHash = read_secret(key, L"UnattendedPasswordHash");
    c.RemoteAccessPassword = read_secret(key, L"RemoteAccessPassword");
    c.RestrictAccessAcl = read_flag(key, L"RestrictAccessAcl", false);
    c.AccessAllowedClients =
        parse_access_allowed_clients(reg_read_text(key, L"AccessAllowedClients", ""));
    c.GlobalLockRemoteOnSessionEnd = read_flag(key, L"GlobalLockRemoteOnSessionEnd", false);

    c.PermissionProfiles = default_permission_profiles();
    for (std::size_t i = 0; i < c.PermissionProfiles.size(); ++i) {
        c.PermissionProfiles[i] = read_permission_profile(key, static_cast<int>(i));
    }
    normalize_permission_profiles(c.PermissionProfiles);
    c.SelectedPermissionProfile = read_i32(key, L"SelectedPermissionProfile", 0);
    if (c.SelectedPermissionProfile < 0 ||
        static_cast<std::size_t>(c.SelectedPermissionProfile) >= c.PermissionProfiles.size()) {
        c.SelectedPermissionProfile = 0;
    }

    c.ScreenFrameEnabled = read_flag(key, L"ScreenFrameEnabled", false);
    c.ScreenFrameColor = reg_read_dword(key, L"ScreenFrameColor", c.ScreenFrameColor);
    c.ScreenFrameOpacity = read_i32(key, L"ScreenFrameOpacity", c.ScreenFrameOpacity);
    c.ScreenFrameWidth = read_i32(key, L"ScreenFrameWidth", c.ScreenFrameWidth);
    c.EnableFileLog = read_flag(key, L"EnableFileLog", false);
    c.UnencryptedPeers = read_u8(key, L"UnencryptedPeers", c.UnencryptedPeers);
    if (c.UnencryptedPeers > 2) c.UnencryptedPeers = 1;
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
    auto dword = [&out](const wchar_t* name, std::uint32_t value) { out.dword(name, value); };
    auto flag = [&out](const wchar_t* name, bool value) { out.flag(name, value); };
    auto text = [&out](const wchar_t* name, std::string_view value) { out.text(name, value); };
    dword(L"Mode", relay_fields.Mode == 1 ? 1 : 0);
    flag(L"AllowDirectLan", c.AllowDirectLan);
    flag(L"UseRelay", relay_fields.UseRelay);
    text(L"RelayHost", relay_fields.RelayHost);
    dword(L"RelaySignalingPort", relay_fields.RelaySignalingPort);
    dword(L"RelayUdpPort", relay_fields.RelayUdpPort);
    dword(L"RelayVideoPort", relay_fields.RelayVideoPort);
    dword(L"RelayFilePort", relay_fields.RelayFilePort);
    dword(L"RelayServerPlatform", c.RelayServerPlatform);
    text(L"RelayServerHost", relay_fields.RelayServerHost);
    text(L"RelayServerUser", c.RelayServerUser);
    dword(L"Port", c.Port);
    flag(L"StartWithWindows", c.StartWithWindows);
    flag(L"AutoSetupDone", c.AutoSetupDone);
    text(L"HostIp", c.HostIp);
    text(L"KeluId", c.KeluId);
    text(L"RemoteKeluId", c.RemoteKeluId);
    text(L"SessionId", c.RemoteKeluId);
    dword(L"MaxWidth", c.MaxWidth);
    dword(L"JpegQuality", static_cast<std::uint32_t>(c.JpegQuality));
    dword(L"FrameMs", static_cast<std::uint32_t>(c.FrameMs));
    flag(L"AdaptiveFps", c.AdaptiveFps);
    flag(L"AutoAdaptResolution", c.AutoAdaptResolution);
    dword(L"QualityPreset", c.QualityPreset);
    dword(L"ViewMode", c.ViewMode);
    flag(L"KeyboardCapture", c.KeyboardCapture);
    flag(L"FastKeyRepeat", c.FastKeyRepeat);
    flag(L"ShowCursor", c.ShowCursor);
    text(L"ScreenshotPath", c.ScreenshotPath);
    dword(L"InteractiveAccess", c.InteractiveAccess);
    // What a client's proof is checked against: as good as the password to a stranger who
    // reads it, so protected for this user like the connection password.
    text(L"UnattendedPasswordHash", protect_secret_text(c.UnattendedPasswordHash));
    // Kept for its owner to see again, so it cannot be hashed; protected for this user instead.
    text(L"RemoteAccessPassword", protect_secret_text(c.RemoteAccessPassword));
    flag(L"RestrictAccessAcl", c.RestrictAccessAcl);
    text(L"AccessAllowedClients", join_with_commas(c.AccessAllowedClients));
    flag(L"GlobalLockRemoteOnSessionEnd", c.GlobalLockRemoteOnSessionEnd);
    dword(L"SelectedPermissionProfile", static_cast<std::uint32_t>(c.SelectedPermissionProfile));
    std::vector<PermissionProfile> profiles = c.PermissionProfiles;
    normalize_permission_profiles(profiles);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        write_permission_profile(out, static_cast<int>(i), profiles[i]);
    }
    flag(L"ScreenFrameEnabled", c.ScreenFrameEnabled);
    flag(L"EnableFileLog", c.EnableFileLog);
    dword(L"UnencryptedPeers", c.UnencryptedPeers);
    dword(L"ScreenFrameColor", c.ScreenFrameColor);
    dword(L"ScreenFrameOpacity", static_cast<std::uint32_t>(c.ScreenFrameOpacity));
    dword(L"ScreenFrameWidth", static_cast<std::uint32_t>(c.ScreenFrameWidth));
    flag(L"StartFullscreen", c.StartFullscreen);
    dword(L"FullscreenMode", c.FullscreenMode);
    dword(L"SettingsVersion", kSettingsVersion);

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
