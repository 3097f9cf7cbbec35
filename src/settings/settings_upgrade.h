// The parts of the settings store that need no registry: the upgrade ladder for keys written by
// older versions, the ranges forced at load, the access-list text and the names of values that
// older versions wrote and this version removes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"

namespace kelu::config {

// Written by every save; a key without it counts as version 0.
inline constexpr std::uint32_t kSettingsVersion = 43;
inline constexpr std::size_t kMaxAccessAllowedClients = 25;

// What a load found in the key it read.
struct StoredKeyFacts {
    bool current_key = true;     // the current key, not one of the older products' keys
    bool has_version = false;    // "SettingsVersion" present, whatever its type
    std::uint32_t version = 0;   // its number; 0 when missing or not a number
    bool has_device_id = false;  // "KeluId" (or the older "KeluCode") present
};

// The version the upgrade ladder starts from. A current key that holds neither a version nor a
// device ID was never written by the program: an administrator filled it in before the first
// start (a .reg rollout), so its values are taken as they are, not as an old installation's.
std::uint32_t ladder_start_version(const StoredKeyFacts& facts);

// Brings a record read from a key of `version` up to date (a no-op from version 37 on).
void apply_settings_upgrade(AppConfig& config, std::uint32_t version);

// Quality, frame interval, width, screenshot folder and screen-frame values into their ranges.
void force_setting_ranges(AppConfig& config);

// Blanks, tabs, carriage returns and line feeds removed at both ends.
std::string_view trim_blanks(std::string_view text);

// "id,id,..." into valid nine-digit IDs (normalised), at most 25, order kept.
std::vector<std::string> parse_access_allowed_clients(std::string_view text);
std::string join_with_commas(const std::vector<std::string>& items);

// Values older versions wrote into the settings key; every save deletes them.
const std::vector<std::wstring>& legacy_value_names();

}  // namespace kelu::config
