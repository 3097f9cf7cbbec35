// Process-wide diagnostic log: one line per call to the console and to "kelu.log".
// Off until switched on; when off a call costs one atomic load.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelu::log {

enum class LogLevel : std::uint8_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

void log_message(LogLevel level, std::string_view component, std::string_view message);
// Raw form for levels outside the named ones (they print as "LOG").
void log_message(std::uint8_t level, std::string_view component, std::string_view message);

bool log_enabled();
void set_log_enabled(bool on);

// Full path of the log file, or empty when no location can be found. Computed anew each call.
std::string log_file_path();

// Current local time as "YYYY-MM-DD HH:MM:SS.mmm".
std::string log_timestamp();

// Pieces of a line, exposed so the format can be checked for a fixed instant.
// `ticks` counts 100 ns since 1970-01-01 00:00 UTC.
std::string format_log_timestamp(std::int64_t ticks);
std::string format_log_line(std::uint8_t level, std::string_view component,
                            std::string_view message, std::int64_t ticks);
const char* level_text(std::uint8_t level);

// Counter for lines that repeat on hot paths: pass the 1st to 5th and every 200th occurrence.
class LogThrottle {
public:
    // Counts one occurrence; returns its number when it should be logged, else 0.
    std::uint64_t next() {
        const std::uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
        return passes(n) ? n : 0;
    }
    std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }
    static bool passes(std::uint64_t n) { return n >= 1 && (n <= 5 || n % 200 == 0); }

private:
    std::atomic<std::uint64_t> count_{0};
};

}  // namespace kelu::log
