#include "config/app_config.h"

#include "config/settings_fields.h"
#include "config/setting_values.h"
#include "protocol/messages.h"

namespace kelu::config {

AppConfigFields::AppConfigFields() { apply_field_defaults(*this); }

void AppConfig::clear_owned() {
    RelayHost.clear();
    RelayServerHost.clear();
    RelayServerUser.clear();
    HostIp.clear();
    KeluId.clear();
    RemoteKeluId.clear();
    ScreenshotPath.clear();
    ReceivedFilesFolder.clear();
    UnattendedPasswordHash.clear();
    RemoteAccessPassword.clear();
    AccessAllowedClients.clear();
    PermissionProfiles.clear();
}

void apply_quality_preset(AppConfig& c, QualityPreset preset) {
    c.QualityPreset = preset;
    if (preset != QualityPreset::Best && preset != QualityPreset::Balanced &&
        preset != QualityPreset::Speed) {
        return;
    }
    // Width, quality and interval are the host's own row for the preset, so the two sides
    // cannot drift apart.
    const protocol::StreamProfile row = protocol::preset_profile(stored(preset));
    c.MaxWidth = static_cast<std::uint32_t>(row.max_width);
    c.JpegQuality = row.jpeg_quality;
    c.FrameMs = row.frame_ms;
    // The best picture keeps the person's adaptation choices.
    if (preset == QualityPreset::Best) return;
    c.AdaptiveFps = true;
    c.AutoAdaptResolution = false;
    if (preset == QualityPreset::Speed) c.ScreenFrameEnabled = false;
}

namespace {
// Created with the defaults before the program's entry runs, alive until the process ends.
[[maybe_unused]] SharedAppConfig& g_instance = app_config();
}  // namespace

SharedAppConfig& app_config() {
    static SharedAppConfig* instance = new SharedAppConfig();  // never destroyed: threads may
    return *instance;                                          // still read it at exit
}

}  // namespace kelu::config
