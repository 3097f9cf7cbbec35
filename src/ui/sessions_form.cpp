/*
 * Converts between the settings and the plain texts and indexes the sessions screen shows, and
 * words the tiles of recent sessions. prepare_settings_for_screen() comes first,
 * form_from_settings() then fills the form, and collect_form() writes the edited form back. The
 * index functions come in pairs that must stay inverse for the named values, or saving an
 * untouched form would change a setting. An unusable port or an empty relay host falls back to
 * what the settings already hold.
 */
#include "ui/sessions_form.h"

#include <algorithm>
#include <cctype>

#include "config/setting_values.h"
#include "protocol/device_id.h"
#include "protocol/relay_contract.h"
#include "relay/relay_endpoint.h"

namespace kelu::ui {

std::string id_display_text(std::string_view id) {
    return "\u200E" + protocol::format_device_id(id);
}

std::uint16_t read_port_text(std::string_view text, std::uint16_t current) {
    // The cast matters: std::isspace is undefined for negative values, which bytes of non-ASCII
    // UTF-8 text can be as plain char.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t digits_start = i;
    long long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so `value` never passes 655359 and a long run of digits cannot
        // overflow it.
        if (value > 65535) return current;  // out of range however it goes on
        ++i;
    }
    // With `current` 5000, " 8080x" gives 8080, while "", "abc", "-5", "0" and "70000" all give
    // 5000.
    if (i == digits_start || negative || value < 1) return current;
    return static_cast<std::uint16_t>(value);
}

int quality_index_for_preset(config::QualityPreset preset) {
    if (preset == config::QualityPreset::Balanced) return 1;
    if (preset == config::QualityPreset::Best) return 2;
    return 0;
}

config::QualityPreset preset_for_quality_index(int index) {
    using config::QualityPreset;
    if (index == 2) return QualityPreset::Best;
    if (index == 1) return QualityPreset::Balanced;
    return QualityPreset::Speed;
}

int policy_index(config::AccessPolicy policy) {
    using config::AccessPolicy;
    if (policy == AccessPolicy::AlwaysAsk) return 0;
    if (policy == AccessPolicy::AskWhileOpen) return 1;
    if (policy == AccessPolicy::AutoAccept) return 2;
    // Leaves every radio button unchecked; if the form is collected like that, policy_for_index()
    // turns it into AlwaysAsk.
    return -1;
}

config::AccessPolicy policy_for_index(int index) {
    using config::AccessPolicy;
    if (index == 1) return AccessPolicy::AskWhileOpen;
    if (index == 2) return AccessPolicy::AutoAccept;
    return AccessPolicy::AlwaysAsk;
}

void prepare_settings_for_screen(config::AppConfig& config) {
    config.KeluId = protocol::normalize_device_id(config.KeluId);
    // Covers an empty ID as well as one of the wrong length; an ID of the right length is kept.
    if (config.KeluId.size() != protocol::kDeviceIdDigits) {
        config.KeluId = protocol::generate_device_id();
    }
    relay::normalize_relay_settings(config);
}

SessionsForm form_from_settings(const config::AppConfig& config) {
    // Works on a copy, so showing the form does not alter the caller's settings.
    config::AppConfig normalized = config;
    relay::normalize_relay_settings(normalized);
    const relay::RelayEndpoint relay = relay::configured_relay_endpoint(normalized);
    SessionsForm form;
    form.policy = policy_index(config.InteractiveAccess);
    // An empty ID stays empty; id_display_text() would put an invisible direction mark into the
    // box.
    form.remote_id =
        config.RemoteKeluId.empty() ? std::string() : id_display_text(config.RemoteKeluId);
    form.connection_password = config.RemoteAccessPassword;
    form.use_relay = config.UseRelay;
    form.direct_lan = config.AllowDirectLan;
    form.relay_host = relay.host;
    form.relay_udp_port = std::to_string(relay.udp_port);
    form.relay_signaling_port = std::to_string(relay.signaling_port);
    form.relay_video_port = std::to_string(relay.video_port);
    form.local_port = std::to_string(config.Port);
    form.quality_index = quality_index_for_preset(config.QualityPreset);
    // Only the presence of a password hash reaches the form, not the hash.
    form.can_remove_password = !config.UnattendedPasswordHash.empty();
    return form;
}

namespace {
std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}
}  // namespace

void collect_form(const SessionsForm& form, config::AppConfig& config) {
    config.InteractiveAccess = policy_for_index(form.policy);
    // The box text may still carry the direction mark and grouping that id_display_text() added.
    config.RemoteKeluId = protocol::normalize_device_id(form.remote_id);

    config.UseRelay = form.use_relay;
    config.AllowDirectLan = form.direct_lan;
    std::string host = trimmed(form.relay_host);
    // Exactly one colon is taken as host and port: "host:7000" becomes "host", and the port comes
    // from its own box. Text with more colons, such as an IPv6 address, stays whole.
    if (std::count(host.begin(), host.end(), ':') == 1) host.resize(host.find(':'));
    config.RelayUdpPort = read_port_text(form.relay_udp_port, config.RelayUdpPort);
    config.RelaySignalingPort =
        read_port_text(form.relay_signaling_port, config.RelaySignalingPort);
    config.RelayVideoPort = read_port_text(form.relay_video_port, config.RelayVideoPort);
    // Must follow the reading of the UDP port, from which a file port of 0 is filled in.
    if (config.RelayFilePort == 0) {
        config.RelayFilePort = protocol::relay_file_port(config.RelayUdpPort);
    }
    // An empty box, or one holding only ":7000", leaves both stored host fields alone.
    if (!host.empty()) {
        config.RelayServerHost = host;
        config.RelayHost = host + ":" + std::to_string(config.RelayUdpPort);
    }
    config.Port = read_port_text(form.local_port, config.Port);
    // Runs after the relay fields are written, so that it works on their new values.
    relay::normalize_relay_settings(config);

    config::apply_quality_preset(config, preset_for_quality_index(form.quality_index));
    if (!form.connection_password.empty()) config.RemoteAccessPassword = form.connection_password;
}

// Being online wins over any time stamp. Otherwise an age of exactly 600 seconds still counts as
// seen recently, and 601 is offline.
TileText recent_tile_text(std::string_view id, bool online, std::int64_t last_seen,
                          std::int64_t now) {
    TileText tile;
    if (online) {
        tile.status = TileStatus::online;
    } else if (last_seen <= 0 || now - last_seen > 600) {
        tile.status = TileStatus::offline;
    } else {
        tile.status = TileStatus::seen_recently;
    }
    std::string status;
    switch (tile.status) {
        case TileStatus::online:
            status = "● متصل";
            break;
        case TileStatus::seen_recently:
            if (last_seen > 0 && now > last_seen) {
                // Whole minutes, rounded down but at least 1: 30 seconds shows 1, 150 shows 2 and
                // 600 shows 10.
                const std::int64_t minutes = std::max<std::int64_t>(1, (now - last_seen) / 60);
                status = "◍ قبل " + std::to_string(minutes) + " د";
            } else {
                status = "● غير متصل";
            }
            break;
        default:
            status = "○ غير متصل";
            break;
    }
    tile.text = id_display_text(id) + "\n" + status;
    return tile;
}

}  // namespace kelu::ui
