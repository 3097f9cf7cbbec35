// What the client says while it runs: progress lines on the console (only while logging is on)
// and its log lines, under one component name.
#pragma once

#include <iostream>
#include <string>

#include "log/log.h"

namespace kelu::client {

inline constexpr const char* kLogComponent = "client";

inline void log_line(log::LogLevel level, const std::string& text) {
    log::log_message(level, kLogComponent, text);
}

inline void log_info(const std::string& text) { log_line(log::LogLevel::Info, text); }

// Console progress lines appear only while logging is on.
inline void print_progress(const std::string& text) {
    if (log::log_enabled()) std::cout << text << std::flush;
}

}  // namespace kelu::client
