// Command-line parsing and the configuration changes of the --host and --connect forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_config.h"

namespace kelu::app {

// Value after the first exact match of `name` among argv[1..argc-2]; empty when none.
std::string find_option_value(int argc, const char* const* argv, std::string_view name);

// A port in 1..65535 parsed like a base-10 int (leading blanks, sign, numeric prefix);
// anything else keeps `current`.
std::uint16_t parse_port_argument(const char* text, std::uint16_t current);

// Fields the --host form changes on a loaded record.
void prepare_host_config(config::AppConfig& config, int argc, const char* const* argv);
// Fields the --connect form changes on a loaded record (argc must be at least 3).
void prepare_connect_config(config::AppConfig& config, int argc, const char* const* argv);

}  // namespace kelu::app
