// What the sessions screen shows and reads back, as plain values: filling the form from the
// settings, collecting it into them, and the texts of the recent-session tiles. The window code
// only moves these values in and out of its controls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/app_config.h"

namespace kelu::ui {

// The editable controls of the screen, as texts and states (UTF-8).
struct SessionsForm {
    int policy = -1;  // checked radio button 0..2, -1 for none
    std::string remote_id;
    std::string connection_password;
    bool use_relay = false;
    bool direct_lan = false;
    std::string relay_host;
    std::string relay_udp_port;
    std::string relay_signaling_port;
    std::string relay_video_port;
    std::string local_port;
    int quality_index = 0;
    bool can_remove_password = false;
};

// A left-to-right mark and the ID in three groups of three, so the groups keep their order
// inside a right-to-left window.
std::string id_display_text(std::string_view id);

// A port typed into a box: a decimal number from the start of the text (leading blanks and a
// sign allowed, trailing characters ignored) when it is 1..65535, else `current`.
std::uint16_t read_port_text(std::string_view text, std::uint16_t current);

// Quality list index for a preset (a preset without a name shows as Speed), and the preset an
// index stands for.
int quality_index_for_preset(config::QualityPreset preset);
config::QualityPreset preset_for_quality_index(int index);
// The access radio button for a policy (-1, none, for a policy without a name), and the policy
// a button stands for (AlwaysAsk when none is checked).
int policy_index(config::AccessPolicy policy);
config::AccessPolicy policy_for_index(int index);

// Gives the settings a usable own ID and consistent relay fields before they are shown.
void prepare_settings_for_screen(config::AppConfig& config);
// The form as it shows `config` (after prepare_settings_for_screen).
SessionsForm form_from_settings(const config::AppConfig& config);
// Writes the form into `config`: access policy, remote ID, relay and port fields, the quality
// preset, and the connection password when one was typed.
void collect_form(const SessionsForm& form, config::AppConfig& config);

// Status of a recent-session tile.
enum class TileStatus { hidden = 0, online = 1, seen_recently = 2, offline = 3 };
struct TileText {
    TileStatus status = TileStatus::hidden;
    std::string text;  // ID display text, a line feed, the status text
};
// `last_seen` and `now` in whole seconds since 1970 (UTC); last_seen <= 0 means never.
TileText recent_tile_text(std::string_view id, bool online, std::int64_t last_seen,
                          std::int64_t now);

}  // namespace kelu::ui
