/*
 * Turns command-line arguments into the host or client settings of an AppConfig. Positional values
 * and named options are read independently, and a missing or unreadable port leaves the configured
 * one in place.
 */
#include "app/command_line.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/setting_values.h"
#include "protocol/decimal.h"
#include "protocol/device_id.h"

namespace kelu::app {

std::string find_option_value(int argc, const char* const* argv, std::string_view name) {
    if (argc < 3 || !argv) return {};
    // Ends at argc - 2 so that a value can follow: with argc 4, only indexes 1 and 2 are tried.
    // The first match wins, and an empty value looks the same as a missing option.
    for (int i = 1; i <= argc - 2; ++i) {
        if (argv[i] && name == argv[i]) return argv[i + 1] ? argv[i + 1] : "";
    }
    return {};
}

std::uint16_t parse_port_argument(const char* text, std::uint16_t current) {
    if (!text || !*text) return current;
    // No digits, or outside the int range, counts as unreadable.
    const auto value = protocol::parse_decimal(text);
    if (!value || *value < INT_MIN || *value > INT_MAX) return current;
    // For example, "70000" or "0" keeps `current`, while "65535" is taken.
    if (*value < 1 || *value > 65535) return current;
    return static_cast<std::uint16_t>(*value);
}

namespace {
bool is_port_position(int argc, const char* const* argv, int index) {
    // A leading dash marks an option, so the port may be left out before one.
    return argc > index && argv[index] && argv[index][0] != '-';
}

void apply_relay_option(config::AppConfig& c, int argc, const char* const* argv) {
    // The option switches the relay on; the built-in relay is used whatever value was given.
    if (!find_option_value(argc, argv, "--relay").empty()) {
        c.UseRelay = true;
        c.RelayHost = config::kDefaultRelayAddress;
    }
}
}  // namespace

void prepare_host_config(config::AppConfig& c, int argc, const char* const* argv) {
    c.Mode = config::RunMode::Host;
    c.RemoteKeluId.clear();
    if (is_port_position(argc, argv, 2)) c.Port = parse_port_argument(argv[2], c.Port);
    apply_relay_option(c, argc, argv);
}

void prepare_connect_config(config::AppConfig& c, int argc, const char* const* argv) {
    c.Mode = config::RunMode::Client;
    // Read without looking at argc, so argv must reach index 2, if only with its closing null.
    c.HostIp = argv[2] ? argv[2] : "";
    if (is_port_position(argc, argv, 3)) c.Port = parse_port_argument(argv[3], c.Port);
    apply_relay_option(c, argc, argv);
    const std::string session = find_option_value(argc, argv, "--session");
    if (!session.empty()) c.RemoteKeluId = protocol::normalize_device_id(session);
}

}  // namespace kelu::app
