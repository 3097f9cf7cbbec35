// The host's small shared helpers for its log lines and messages: one definition for the
// listener's and the session's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log/log.h"
#include "protocol/device_id.h"
#include "protocol/messages.h"

namespace kelu::host {

inline void log_host(log::LogLevel level, std::string_view text) {
    log::log_message(level, "host", text);
}
// "123 456 789"
inline std::string display_id(const std::string& id) { return protocol::format_device_id(id); }
inline std::uint8_t type_of(protocol::MessageType t) { return static_cast<std::uint8_t>(t); }

}  // namespace kelu::host
