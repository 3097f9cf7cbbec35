// Every user setting, one field per registry value (the field names are the value names).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/default_relay.h"
#include "config/permission_profiles.h"

namespace kelu::config {

struct AppConfigFields {
    std::uint8_t Mode = 0;  // 0 = host, 1 = client
    bool AllowDirectLan = false;
    bool UseRelay = true;
    std::string RelayHost = kDefaultRelayAddress;
    std::uint16_t RelaySignalingPort = 0;
    std::uint16_t RelayUdpPort = 0;
    std::uint16_t RelayVideoPort = 0;
    std::uint16_t RelayFilePort = 0;
    std::uint8_t RelayServerPlatform = 0;
    std::string RelayServerHost = kDefaultRelayHost;
    std::string RelayServerUser = "root";
    std::uint16_t Port = 50410;
    bool StartWithWindows = true;
    bool AutoSetupDone = false;
    std::string HostIp = "127.0.0.1";
    std::string KeluId;
    std::string RemoteKeluId;
    std::uint32_t MaxWidth = 1280;
    std::int32_t JpegQuality = 62;
    std::int32_t FrameMs = 16;
    bool AdaptiveFps = true;
    bool AutoAdaptResolution = true;
    std::uint8_t QualityPreset = 2;
    std::uint8_t ViewMode = 0;
    bool KeyboardCapture = true;
    bool FastKeyRepeat = true;
    bool StartFullscreen = false;
    std::uint8_t FullscreenMode = 0;
    bool ShowCursor = false;
    std::string ScreenshotPath;
    std::uint8_t InteractiveAccess = 1;
    std::string UnattendedPasswordHash;
    std::string RemoteAccessPassword;
    bool RestrictAccessAcl = false;
    std::vector<std::string> AccessAllowedClients;
    bool GlobalLockRemoteOnSessionEnd = false;
    std::vector<PermissionProfile> PermissionProfiles = default_permission_profiles();
    std::int32_t SelectedPermissionProfile = 0;
    bool ScreenFrameEnabled = false;
    std::uint32_t ScreenFrameColor = 0x00AAD400;
    std::int32_t ScreenFrameOpacity = 50;
    std::int32_t ScreenFrameWidth = 5;
    bool EnableFileLog = false;
    // What happens when the other side speaks the old clear-text protocol: refuse (0), only
    // with a person's consent on each side (1) or as before encryption existed (2).
    std::uint8_t UnencryptedPeers = 1;

    bool operator==(const AppConfigFields&) const = default;
};

// A plain value: copies copy everything; a move takes the texts and lists and leaves the
// source's texts and lists empty (its scalars unchanged).
struct AppConfig : AppConfigFields {
    AppConfig() = default;
    AppConfig(const AppConfig&) = default;
    AppConfig& operator=(const AppConfig&) = default;
    AppConfig(AppConfig&& other) noexcept : AppConfigFields(std::move(other)) {
        other.clear_owned();
    }
    AppConfig& operator=(AppConfig&& other) noexcept {
        if (this != &other) {
            AppConfigFields::operator=(std::move(other));
            other.clear_owned();
        }
        return *this;
    }

private:
    void clear_owned();
};

// Stores the preset and applies its row of video settings; unknown presets only store.
void apply_quality_preset(AppConfig& config, std::uint8_t preset);

// Pictures\KeluDesk, or the relative folder "KeluMate" when Pictures cannot be found.
// Computed once per process.
const std::string& default_screenshot_folder();

// The process-wide configuration. Host threads, the viewer and the screens read it while the
// runner, the host's reload, the viewer and the password operations change it, so every access
// goes through one mutex: readers take a consistent copy (or read under the lock) and writers
// replace the whole record or change fields under the lock. Nobody ever holds a reference to
// the record outside the lock, so no reader can see a half-written text or list.
// Lock order: this lock may be held while logging (the log lock is always last) and is never
// held while taking any other lock.
class SharedAppConfig {
public:
    AppConfig snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    void replace(AppConfig value) {
        std::lock_guard<std::mutex> lock(mutex_);
        value_ = std::move(value);
    }
    // Runs fn(const AppConfig&) under the lock and returns its result.
    template <class F>
    auto read(F&& fn) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(static_cast<const AppConfig&>(value_));
    }
    // Runs fn(AppConfig&) under the lock and returns its result.
    template <class F>
    auto update(F&& fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(value_);
    }

private:
    mutable std::mutex mutex_;
    AppConfig value_;
};

SharedAppConfig& app_config();

}  // namespace kelu::config
