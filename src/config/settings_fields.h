// Every stored setting declared once: its registry value name, the record field it fills, how it
// is stored, its default, the value a load takes when the key lacks it, its range and the names
// older versions used. The record's defaults, the registry load and save and the list of names
// kept only for older versions are all driven by this table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "config/app_config.h"
#include "config/setting_values.h"

namespace kelu::config {

enum class FieldKind : std::uint8_t {
    Flag,    // REG_DWORD, any non-zero value is on
    Number,  // REG_DWORD, cut to the width of the field
    Text,    // REG_SZ of at most 511 UTF-16 units; an empty value reads as missing
    Secret,  // REG_SZ of any length, protected for this user (secret_text_win.h)
};

// An enumerated field is stored as a Number: its stored() value (setting_values.h).
using FieldMember =
    std::variant<bool AppConfigFields::*, std::uint8_t AppConfigFields::*,
                 std::uint16_t AppConfigFields::*, std::uint32_t AppConfigFields::*,
                 std::int32_t AppConfigFields::*, std::string AppConfigFields::*,
                 RunMode AppConfigFields::*, ViewMode AppConfigFields::*,
                 FullscreenMode AppConfigFields::*, AccessPolicy AppConfigFields::*,
                 QualityPreset AppConfigFields::*, UnencryptedPeers AppConfigFields::*>;

// The number a Number field holds, as the registry stores it.
template <class T>
constexpr std::int64_t field_number(T value) {
    if constexpr (std::is_enum_v<T>) {
        return stored(value);
    } else {
        static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
        return static_cast<std::int64_t>(value);
    }
}

enum class RangeRule : std::uint8_t {
    None,
    // A stored number outside [min, max] reads (and is written) as `outside`.
    OutsideReadsAs,
    // Forced into [min, max] once the upgrade ladder has run.
    Clamp,
};

struct FieldRange {
    RangeRule rule = RangeRule::None;
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t outside = 0;
};

struct SettingsField {
    const wchar_t* name;
    FieldMember member;
    FieldKind kind;
    std::int64_t number = 0;  // default of a flag or number
    const char* text = "";    // default of a text
    // What a load takes when the key lacks the value, where that differs from the default
    // (kept from the versions that introduced these values).
    std::optional<std::int64_t> when_missing = std::nullopt;
    FieldRange range = {};
    // Read when `name` holds nothing: the name an older version stored this field under.
    const wchar_t* older_name = nullptr;
    // Also written under this name, for older versions that read it.
    const wchar_t* copy_name = nullptr;
    // Saved from the record as the relay rule normalises it, not as given.
    bool relay = false;
};

// In the order a save writes them.
std::span<const SettingsField> settings_fields();

// The defaults of every field in the table.
void apply_field_defaults(AppConfigFields& record);

// `raw` with an OutsideReadsAs range applied (unchanged for other rules).
std::int64_t in_stored_range(const SettingsField& field, std::int64_t raw);

// Every Clamp range of the table applied to `record`.
void clamp_field_ranges(AppConfigFields& record);

}  // namespace kelu::config
