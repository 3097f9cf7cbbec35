// Every user setting, one field per registry value (the field names are the value names).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/default_relay.h"
#include "config/permission_profiles.h"
#include "config/setting_values.h"

namespace kelu::config {

// The defaults, ranges and registry names of these fields are declared once, in the table of
// settings_fields.cpp; a new record takes its defaults from there. The enumerated fields and
// the numbers the registry stores for them are in setting_values.h. (Those types are named in
// full below: a field of the same name would otherwise hide its own type inside the record.)
struct AppConfigFields {
    AppConfigFields();

    RunMode Mode{};
    bool AllowDirectLan{};
    bool UseRelay{};
    std::string RelayHost{};
    std::uint16_t RelaySignalingPort{};
    std::uint16_t RelayUdpPort{};
    std::uint16_t RelayVideoPort{};
    std::uint16_t RelayFilePort{};
    std::uint8_t RelayServerPlatform{};
    std::string RelayServerHost{};
    std::string RelayServerUser{};
    std::uint16_t Port{};
    bool StartWithWindows{};
    bool AutoSetupDone{};
    std::string HostIp{};
    std::string KeluId{};
    std::string RemoteKeluId{};
    std::uint32_t MaxWidth{};
    std::int32_t JpegQuality{};
    std::int32_t FrameMs{};
    bool AdaptiveFps{};
    bool AutoAdaptResolution{};
    config::QualityPreset QualityPreset{};
    config::ViewMode ViewMode{};
    bool KeyboardCapture{};
    bool FastKeyRepeat{};
    bool StartFullscreen{};
    config::FullscreenMode FullscreenMode{};
    bool ShowCursor{};
    std::string ScreenshotPath{};
    // Where received files land; empty: the user's Downloads\KeluDesk.
    std::string ReceivedFilesFolder{};
    AccessPolicy InteractiveAccess{};
    std::string UnattendedPasswordHash{};
    std::string RemoteAccessPassword{};
    bool RestrictAccessAcl{};
    std::vector<std::string> AccessAllowedClients;
    bool GlobalLockRemoteOnSessionEnd{};
    std::vector<PermissionProfile> PermissionProfiles = default_permission_profiles();
    std::int32_t SelectedPermissionProfile{};
    bool ScreenFrameEnabled{};
    std::uint32_t ScreenFrameColor{};
    std::int32_t ScreenFrameOpacity{};
    std::int32_t ScreenFrameWidth{};
    bool EnableFileLog{};
    // What happens when the other side speaks the old clear-text protocol.
    config::UnencryptedPeers UnencryptedPeers{};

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
void apply_quality_preset(AppConfig& config, QualityPreset preset);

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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_ = std::move(value);
        }
        changed_.notify_all();
    }
    // Runs fn(const AppConfig&) under the lock and returns its result.
    template <class F>
    auto read(F&& fn) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(static_cast<const AppConfig&>(value_));
    }
    // Runs fn(AppConfig&) under the lock and returns its result; waiters look again.
    template <class F>
    auto update(F&& fn) {
        const NotifyAfter notify{changed_};  // destroyed after the lock is released
        std::lock_guard<std::mutex> lock(mutex_);
        return fn(value_);
    }
    // Blocks until holds(const AppConfig&) is true, looking again after every replace(),
    // update() and wake(); false when `timeout` passed first.
    template <class P>
    bool wait_until(P&& holds, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout,
                                 [&] { return holds(static_cast<const AppConfig&>(value_)); });
    }
    // Makes the waiters look again: something their condition reads besides the settings
    // changed (set it before calling this).
    void wake() {
        { std::lock_guard<std::mutex> lock(mutex_); }
        changed_.notify_all();
    }

private:
    struct NotifyAfter {
        std::condition_variable& cv;
        ~NotifyAfter() { cv.notify_all(); }
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // with mutex_
    AppConfig value_;
};

SharedAppConfig& app_config();

}  // namespace kelu::config
