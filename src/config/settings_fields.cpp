/*
 * Holds the table of single-value settings and the functions that walk it. Each row carries a
 * pointer to member, so one loop can reach fields of different types: std::visit recovers the type
 * and if constexpr picks the conversion. AccessAllowedClients, PermissionProfiles and
 * SelectedPermissionProfile have no row, so nothing here sets or limits them. The two range rules
 * work at different points: in_stored_range maps one raw number without touching a record, while
 * clamp_field_ranges corrects a filled record in place.
 */
#include "config/settings_fields.h"

#include <algorithm>
#include <climits>

#include "config/default_relay.h"
#include "config/setting_values.h"

namespace kelu::config {
namespace {

using F = AppConfigFields;
using K = FieldKind;

// Being constexpr, this helper and the next keep the table rows constant expressions, so kFields
// is complete before any constructor runs. That matters because app_config.cpp builds its shared
// record during start-up, and the record's constructor reads the table.
constexpr FieldRange clamp(std::int64_t min, std::int64_t max) {
    return {RangeRule::Clamp, min, max, 0};
}
constexpr FieldRange outside_reads_as(std::int64_t min, std::int64_t max, std::int64_t value) {
    return {RangeRule::OutsideReadsAs, min, max, value};
}

// clang-format off
const SettingsField kFields[] = {
    // Host (0) or client (1).
    {L"Mode", &F::Mode, K::Number, stored(RunMode::Host), "", {},
     outside_reads_as(0, 1, stored(RunMode::Host)), nullptr, nullptr, true},
    {L"AllowDirectLan", &F::AllowDirectLan, K::Flag, 0, "", 1},
    {L"UseRelay", &F::UseRelay, K::Flag, 1, "", {}, {}, nullptr, nullptr, true},
    {L"RelayHost", &F::RelayHost, K::Text, 0, kDefaultRelayAddress, {}, {}, nullptr, nullptr, true},
    {L"RelaySignalingPort", &F::RelaySignalingPort, K::Number, 0, "", {}, {}, nullptr, nullptr, true},
    {L"RelayUdpPort", &F::RelayUdpPort, K::Number, 0, "", {}, {}, nullptr, nullptr, true},
    {L"RelayVideoPort", &F::RelayVideoPort, K::Number, 0, "", {}, {}, nullptr, nullptr, true},
    {L"RelayFilePort", &F::RelayFilePort, K::Number, 0, "", {}, {}, nullptr, nullptr, true},
    {L"RelayServerPlatform", &F::RelayServerPlatform, K::Number, 0},
    {L"RelayServerHost", &F::RelayServerHost, K::Text, 0, kDefaultRelayHost, {}, {}, nullptr, nullptr, true},
    {L"RelayServerUser", &F::RelayServerUser, K::Text, 0, "root"},
    {L"Port", &F::Port, K::Number, 50410},
    {L"StartWithWindows", &F::StartWithWindows, K::Flag, 1},
    {L"AutoSetupDone", &F::AutoSetupDone, K::Flag, 0},
    {L"HostIp", &F::HostIp, K::Text, 0, "127.0.0.1"},
    {L"KeluId", &F::KeluId, K::Text, 0, "", {}, {}, L"KeluCode"},
    {L"RemoteKeluId", &F::RemoteKeluId, K::Text, 0, "", {}, {}, L"SessionId", L"SessionId"},
    {L"MaxWidth", &F::MaxWidth, K::Number, 1280},
    {L"JpegQuality", &F::JpegQuality, K::Number, 62, "", {}, clamp(1, 100)},
    {L"FrameMs", &F::FrameMs, K::Number, 16, "", {}, clamp(12, INT32_MAX)},
    {L"AdaptiveFps", &F::AdaptiveFps, K::Flag, 1},
    {L"AutoAdaptResolution", &F::AutoAdaptResolution, K::Flag, 1},
    {L"QualityPreset", &F::QualityPreset, K::Number, stored(QualityPreset::Speed)},
    {L"ViewMode", &F::ViewMode, K::Number, stored(ViewMode::Shrink)},
    {L"KeyboardCapture", &F::KeyboardCapture, K::Flag, 1, "", 0},
    {L"FastKeyRepeat", &F::FastKeyRepeat, K::Flag, 1, "", 0},
    {L"ShowCursor", &F::ShowCursor, K::Flag, 0},
    {L"ScreenshotPath", &F::ScreenshotPath, K::Text, 0, ""},
    {L"ReceivedFilesFolder", &F::ReceivedFilesFolder, K::Text, 0, ""},
    {L"InteractiveAccess", &F::InteractiveAccess, K::Number, stored(AccessPolicy::AskWhileOpen)},
    // What a client's proof is checked against: as good as the password to a stranger who
    // reads it, so protected for this user like the connection password.
    {L"UnattendedPasswordHash", &F::UnattendedPasswordHash, K::Secret},
    // Kept for its owner to see again, so it cannot be hashed; protected for this user instead.
    {L"RemoteAccessPassword", &F::RemoteAccessPassword, K::Secret},
    {L"RestrictAccessAcl", &F::RestrictAccessAcl, K::Flag, 0},
    {L"GlobalLockRemoteOnSessionEnd", &F::GlobalLockRemoteOnSessionEnd, K::Flag, 0},
    {L"ScreenFrameEnabled", &F::ScreenFrameEnabled, K::Flag, 0},
    {L"EnableFileLog", &F::EnableFileLog, K::Flag, 0},
    {L"UnencryptedPeers", &F::UnencryptedPeers, K::Number, stored(UnencryptedPeers::Ask), "", {},
     outside_reads_as(0, 2, stored(UnencryptedPeers::Ask))},
    {L"ScreenFrameColor", &F::ScreenFrameColor, K::Number, 0x00AAD400},
    {L"ScreenFrameOpacity", &F::ScreenFrameOpacity, K::Number, 50, "", {}, clamp(0, 100)},
    {L"ScreenFrameWidth", &F::ScreenFrameWidth, K::Number, 5, "", {}, clamp(1, 50)},
    {L"StartFullscreen", &F::StartFullscreen, K::Flag, 0},
    {L"FullscreenMode", &F::FullscreenMode, K::Number, stored(FullscreenMode::Borderless)},
};
// clang-format on

}  // namespace

// The span points into the static table, so it stays valid for the life of the process.
std::span<const SettingsField> settings_fields() { return kFields; }

// Runs from the record's constructor, after the member initialisers. It uses number and ignores
// when_missing: a new record has AllowDirectLan off, although its row gives 1 for a key that lacks
// the value.
void apply_field_defaults(AppConfigFields& record) {
    for (const SettingsField& f : kFields) {
        // The lambda is instantiated for every alternative of FieldMember, so each branch must be
        // chosen at compile time; a plain if would try to assign a number to a text field.
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    record.*member = f.text;
                } else if constexpr (std::is_same_v<T, bool>) {
                    record.*member = f.number != 0;
                } else {
                    // Also turns the number into an enumerated value, such as 2 into
                    // QualityPreset::Speed. The cast checks nothing, so a default must fit its
                    // field: 50410 fits the 16-bit Port, 70000 would be cut.
                    record.*member = static_cast<T>(f.number);
                }
            },
            f.member);
    }
}

std::int64_t in_stored_range(const SettingsField& field, std::int64_t raw) {
    // A number under a Clamp rule passes unchanged: JpegQuality 150 is still 150 here and becomes
    // 100 only in clamp_field_ranges.
    if (field.range.rule != RangeRule::OutsideReadsAs) return raw;
    // Both bounds are inclusive. For UnencryptedPeers 2 stays 2, but 5 reads as 1, Ask; clamping
    // would have made it 2, Allow.
    return raw < field.range.min || raw > field.range.max ? field.range.outside : raw;
}

void clamp_field_ranges(AppConfigFields& record) {
    for (const SettingsField& f : kFields) {
        if (f.range.rule != RangeRule::Clamp) continue;
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(record.*member)>;
                // Besides skipping fields without a numeric range, this keeps field_number from
                // being instantiated for text and bool, which its static_assert rejects.
                if constexpr (!std::is_same_v<T, std::string> && !std::is_same_v<T, bool>) {
                    // Comparing in 64 bits lets signed and unsigned fields share one path: FrameMs
                    // 5 becomes 12. The bounds must fit the field for the cast back to be exact,
                    // and min must not exceed max, or std::clamp is undefined.
                    const auto v = std::clamp<std::int64_t>(field_number(record.*member),
                                                            f.range.min, f.range.max);
                    record.*member = static_cast<T>(v);
                }
            },
            f.member);
    }
}

}  // namespace kelu::config
