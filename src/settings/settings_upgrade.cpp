/*
 * Brings a settings record read from an older key up to date, and holds the text and name helpers
 * the store needs. On load, ladder_start_version picks the starting number, apply_settings_upgrade
 * runs the steps for it, and force_setting_ranges then corrects what remains, whatever the
 * version. The steps work in order on one record, so where several set the same field the last one
 * wins. The list of legacy names serves the other direction: a save removes those values once its
 * writes have succeeded.
 */
#include "settings/settings_upgrade.h"

#include "config/default_relay.h"
#include "config/setting_values.h"
#include "config/settings_fields.h"
#include "protocol/device_id.h"
#include "relay/relay_endpoint.h"

namespace kelu::config {
namespace {

void relay_normalisation(AppConfig& c) { relay::normalize_relay_settings(c); }

// Step 0: keys from before version 3 carried unlimited-width, high-quality video and IDs in
// any form.
void upgrade_step_zero(AppConfig& c) {
    c.MaxWidth = 0;
    // A quality of 90 or more is kept; 80, for example, becomes 95.
    if (c.JpegQuality < 90) c.JpegQuality = 95;
    c.FrameMs = 25;
    c.KeluId = protocol::normalize_device_id(c.KeluId);
    // This device must have a usable ID, so a bad one is replaced by a new one, which the
    // write-back after loading stores. The remote ID below is only normalised and may stay empty
    // or incomplete.
    if (c.KeluId.size() != protocol::kDeviceIdDigits) c.KeluId = protocol::generate_device_id();
    c.RemoteKeluId = protocol::normalize_device_id(c.RemoteKeluId);
}

}  // namespace

// A preset key starts at 43, so no step touches its values. A key of an older product without a
// version starts at 0 and climbs the whole ladder.
std::uint32_t ladder_start_version(const StoredKeyFacts& facts) {
    const bool preset_by_administrator =
        facts.current_key && !facts.has_version && !facts.has_device_id;
    return preset_by_administrator ? kSettingsVersion : facts.version;
}

// `v` stays the starting version throughout, so a key runs every step from its own number upwards.
// From version 30, FrameMs goes 16, 16, 20 and stays 20, and JpegQuality goes 62, then 65. Moving
// a step, or adding one out of order, changes the result for older keys.
void apply_settings_upgrade(AppConfig& c, std::uint32_t v) {
    if (v < 3) upgrade_step_zero(c);
    if (v <= 3 && c.ScreenshotPath.empty()) c.ScreenshotPath = default_screenshot_folder();
    if (v <= 7) {
        // The profiles and the choice just read from the key are discarded, not merged.
        c.PermissionProfiles = default_permission_profiles();
        c.SelectedPermissionProfile = 0;
    }
    if (v <= 15) {
        if (c.QualityPreset == QualityPreset::Speed) {
            c.AutoAdaptResolution = false;
            c.MaxWidth = 1280;
            c.JpegQuality = 62;
            c.FrameMs = 16;
            c.ScreenFrameEnabled = false;
        }
        c.AdaptiveFps = true;
    }
    if (v <= 16) c.ShowCursor = false;
    if (v <= 17) {
        c.ViewMode = ViewMode::Shrink;
        c.StartFullscreen = false;
        c.FullscreenMode = FullscreenMode::Maximised;
    }
    if (v <= 18) {
        c.AllowDirectLan = false;
        c.UseRelay = true;
        c.RelayHost = kDefaultRelayHost;
    }
    if (v <= 20) {
        c.RelayServerPlatform = 0;
        // Copies the host after the step above: keys up to 18 get the default host in both fields,
        // while 19 and 20 carry over the host they stored.
        c.RelayServerHost = c.RelayHost;
        c.RelayServerUser = "root";
        relay_normalisation(c);
    }
    if (v <= 22) relay_normalisation(c);
    if (v <= 23) {
        c.AutoAdaptResolution = false;
        c.QualityPreset = QualityPreset::Balanced;
        c.MaxWidth = 1280;
        c.JpegQuality = 68;
        c.FrameMs = 22;
        c.AdaptiveFps = true;
        c.ViewMode = ViewMode::Shrink;
    }
    if (v <= 24) {
        c.AdaptiveFps = true;
        c.AutoAdaptResolution = true;
        c.QualityPreset = QualityPreset::Balanced;
        c.ViewMode = ViewMode::Shrink;
        c.MaxWidth = 1280;
        c.JpegQuality = 68;
        c.FrameMs = 22;
    }
    if (v <= 30) {
        c.AutoAdaptResolution = false;
        c.QualityPreset = QualityPreset::Speed;
        c.ScreenFrameEnabled = false;
        c.AdaptiveFps = false;
        c.FrameMs = 16;
        c.MaxWidth = 1280;
        c.JpegQuality = 62;
        c.FastKeyRepeat = true;
    }
    if (v <= 31) {
        c.FrameMs = 16;
        c.AdaptiveFps = false;
        c.AutoAdaptResolution = false;
        c.ScreenFrameEnabled = false;
    }
    if (v <= 32) {
        relay_normalisation(c);
        c.AllowDirectLan = true;
        c.KeyboardCapture = true;
        c.FastKeyRepeat = true;
        c.QualityPreset = QualityPreset::Speed;
        c.JpegQuality = 65;
        c.MaxWidth = 1280;
        c.FrameMs = 20;
        c.ViewMode = ViewMode::Shrink;
        c.ShowCursor = false;
        c.ScreenFrameEnabled = false;
        c.StartFullscreen = false;
        c.RestrictAccessAcl = false;
        c.AccessAllowedClients.clear();
        c.InteractiveAccess = AccessPolicy::AutoAccept;
        c.AdaptiveFps = true;
        c.AutoAdaptResolution = true;
        relay_normalisation(c);
    }
    if (v <= 33) {
        c.AdaptiveFps = true;
        c.AutoAdaptResolution = true;
        relay_normalisation(c);
    }
    if (v <= 34) relay_normalisation(c);
    if (v <= 35) {
        relay_normalisation(c);
        // Only these two stored ports move to 50410; a port such as 5000 is kept.
        if (c.Port == 21118 || c.Port == 42118) c.Port = 50410;
    }
    if (v <= 36) {
        c.AutoAdaptResolution = false;
        // Raises 16 to 20 but leaves 33 alone. Older keys already got 20 in the version 32 step,
        // so this matters for versions 33 to 36.
        if (c.FrameMs < 20) c.FrameMs = 20;
    }
}

void force_setting_ranges(AppConfig& c) {
    clamp_field_ranges(c);
    // 0 is "no limit"; any other width is at least 640.
    if (c.MaxWidth != 0 && c.MaxWidth < 640) c.MaxWidth = 640;
    // Covers keys past version 3, whose empty folder the ladder leaves as it is.
    if (c.ScreenshotPath.empty()) c.ScreenshotPath = default_screenshot_folder();
}

// The result is a view into `text`, so it must not outlive the caller's characters. Text of blanks
// alone gives an empty view.
std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::vector<std::string> parse_access_allowed_clients(std::string_view text) {
    std::vector<std::string> ids;
    std::size_t start = 0;
    // `<=` lets the scan reach the empty piece after a trailing comma, which is then skipped;
    // `start` ends at size + 1.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        const std::string_view piece = trim_blanks(text.substr(start, comma - start));
        if (!piece.empty()) {
            std::string id = protocol::normalize_device_id(piece);
            if (id.size() == protocol::kDeviceIdDigits) ids.push_back(std::move(id));
        }
        start = comma + 1;
    }
    // Cutting after the loop means rejected pieces take no place: 3 bad and 25 good ones keep all
    // 25. Duplicates are not merged and do count.
    if (ids.size() > kMaxAccessAllowedClients) ids.resize(kMaxAccessAllowedClients);
    return ids;
}

// Nothing is escaped: an item with a comma in it would be read back as two. An empty list gives
// empty text.
std::string join_with_commas(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        out += items[i];
    }
    return out;
}

// Built once, on first use, and valid until the program ends. write_settings deletes these names
// after writing the fields, so a name that a save still writes must not be listed, or the fresh
// value would be lost.
const std::vector<std::wstring>& legacy_value_names() {
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> list = {
            L"WolMode",
            L"WolAllowedClients",
            L"ScreenRecordingEnabled",
            L"ScreenRecordingPathMode",
            L"ScreenRecordingCustomPath",
            L"ScreenRecordingAudioInput",
            L"ScreenRecordingAudioDevice",
            L"ScreenRecordingMicInput",
            L"ScreenRecordingMicDevice",
            L"AllowSaveLoginTokens",
            L"EnableTwoFactor",
            L"GlobalAllowRemotePrint",
            L"GlobalShowLoggedOnUsers",
            L"GlobalSyncClipboard",
            L"AccountEmail",
            L"AudioTransmission",
            L"SessionAudioOutput",
            L"SessionAudioOutputDevice",
            L"ExclusiveAudioPlayback",
            L"AutoRecordIncoming",
            L"AutoRecordOutgoing",
            L"SessionRecordingPathMode",
            L"SessionRecordingCustomPath",
            L"IncomingPrintMode",
            L"IncomingPrintPrinter",
            L"AutoPrintIncoming",
            L"DisplayEdgeScroll",
            L"IndividualSettings",
            L"HardwareAccel",
            L"Use16BitRenderer",
            L"ShowVirtualKeyboard",
            L"RelayFallbackHost",
            L"RelayDedicated",
            L"RelayRegisterToken",
            L"DefaultTestDevice",
            L"MaxConcurrentSessions",
            L"MaxSessions",
            L"VideoCodec",
        };
        // Names the table reads only as a fallback and no longer writes.
        for (const SettingsField& f : settings_fields()) {
            // A field whose copy_name equals its older_name still writes that value on each save,
            // so it must stay off the list. The wstring_view makes this compare the characters,
            // not the pointers.
            if (f.older_name && !(f.copy_name && std::wstring_view(f.copy_name) == f.older_name))
                list.emplace_back(f.older_name);
        }
        // Adds 6 x 4 = 24 names, from "TestDev0_Name" to "TestDev5_Platform".
        for (int n = 0; n <= 5; ++n) {
            const std::wstring base = L"TestDev" + std::to_wstring(n);
            for (const wchar_t* field : {L"_Name", L"_Host", L"_KeluId", L"_Platform"}) {
                list.push_back(base + field);
            }
        }
        // Adds 4 x 12 = 48 names, twelve flags for each of the profiles 0 to 3. The values
        // write_permission_profile stores must not appear among them.
        for (int i = 0; i < 4; ++i) {
            for (const wchar_t* flag :
                 {L"HearSound", L"RestartDevice", L"PrivacyMode", L"BlockInputDevices",
                  L"SignOutUser", L"ShowColoredCursor", L"AccessClipboard", L"SeeSystemInfo",
                  L"DrawOnScreen", L"CreateTcpTunnels", L"RecordSession", L"RestrictedWindows"}) {
                list.push_back(profile_value_name(i, flag));
            }
        }
        return list;
    }();
    return names;
}

}  // namespace kelu::config
