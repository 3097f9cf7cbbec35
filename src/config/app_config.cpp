#include "config/app_config.h"

#include "config/settings_fields.h"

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
    UnattendedPasswordHash.clear();
    RemoteAccessPassword.clear();
    AccessAllowedClients.clear();
    PermissionProfiles.clear();
}

void apply_quality_preset(AppConfig& c, std::uint8_t preset) {
    c.QualityPreset = preset;
    switch (preset) {
        case 0:
            c.MaxWidth = 0;
            c.JpegQuality = 95;
            c.FrameMs = 25;
            break;
        case 1:
            c.MaxWidth = 1280;
            c.JpegQuality = 68;
            c.FrameMs = 22;
            c.AdaptiveFps = true;
            c.AutoAdaptResolution = false;
            break;
        case 2:
            c.MaxWidth = 1280;
            c.JpegQuality = 62;
            c.FrameMs = 16;
            c.AdaptiveFps = true;
            c.AutoAdaptResolution = false;
            c.ScreenFrameEnabled = false;
            break;
        default:
            break;
    }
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
