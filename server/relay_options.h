// kelu-relay's command line: one table of options (name, value, help text, reader) that both
// the parser and the generated help come from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "relay_server.h"

namespace kelu::relay_server {

enum class OptionsResult {
    Run,        // every option read; run with them
    Help,       // --help or -h
    BadOption,  // an unknown option, or an option without its value
    BadValue,   // a value the option does not take
};

// Reads argv[1..] into `options`. Unless the result is Run or Help, `error` holds the line to
// print ("unknown option --x", "bad value for --port: 0").
OptionsResult parse_relay_options(int argc, const char* const* argv, RelayOptions& options,
                                  std::string& error);

// "redis://HOST[:PORT]" (default port 6379).
struct RedisAddress {
    std::string host;
    std::uint16_t port = 6379;
};
std::optional<RedisAddress> parse_redis_url(std::string_view url);
// A node's name: 1..64 of letters, digits, '-', '.', '_' (it is stored in Redis values).
bool is_node_name(std::string_view name);

// The --help text.
std::string relay_usage();

}  // namespace kelu::relay_server
