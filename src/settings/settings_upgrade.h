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
