/*
 * Formats log lines and writes them to the console and the log file. log_message returns early
 * while logging is off, builds the line before taking the lock, then does both writes under it, so
 * lines from several threads stay whole and in the same order in both places. The file is opened
 * and closed for each line.
 */
#include "log/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/files.h"

namespace kelu::log {
namespace {

std::atomic<bool> g_enabled{false};

// Serialises the console write and the file append of a line. Always the last lock taken.
std::mutex& log_lock() {
    // Built on first use, so logging also works while other static objects are being constructed.
    static std::mutex m;
    return m;
}

std::int64_t now_ticks() {
    using namespace std::chrono;
    // Nanoseconds divided by 100 give the ticks the formatter takes.
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

}  // namespace

const char* level_text(std::uint8_t level) {
    switch (level) {
        case 0: return "DEBUG";
        case 1: return "INFO";
        case 2: return "WARN";
        case 3: return "ERROR";
        default: return "LOG";
    }
}

std::string format_log_timestamp(std::int64_t ticks) {
    const std::int64_t seconds = ticks / 10000000;
    // Milliseconds are cut, not rounded: 12345678 ticks are 1 s and 1234 - 1000 = 234 ms.
    const std::int64_t millis = ticks / 10000 - seconds * 1000;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    // Starts at the terminator strftime wrote, so the milliseconds join the same string.
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(millis));
    return buf;
}

std::string format_log_line(std::uint8_t level, std::string_view component,
                            std::string_view message, std::int64_t ticks) {
    std::string line = format_log_timestamp(ticks);
    line += " [";
    line += level_text(level);
    line += "] [";
    line += component;
    line += "] ";
    line += message;
    return line;
}

std::string log_timestamp() { return format_log_timestamp(now_ticks()); }

bool log_enabled() { return g_enabled.load(); }
void set_log_enabled(bool on) { g_enabled.store(on); }

void log_message(LogLevel level, std::string_view component, std::string_view message) {
    // The cast selects the raw overload; without it this function would call itself.
    log_message(static_cast<std::uint8_t>(level), component, message);
}

void log_message(std::uint8_t level, std::string_view component, std::string_view message) {
    if (!g_enabled.load()) return;
    std::string line = format_log_line(level, component, message, now_ticks());
    line += '\n';

    std::lock_guard<std::mutex> lock(log_lock());
    // Just level 3 goes to stderr; unnamed higher levels go to stdout.
    std::FILE* out = level == 3 ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    // Flushed per line, so a later crash does not lose it in the stream's buffer.
    std::fflush(out);
    const std::string path = log_file_path();
    if (!path.empty()) {
        // Binary append keeps lines ending in a bare line feed.
        if (std::FILE* f = platform::open_file(path, "ab")) {
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
}

}  // namespace kelu::log
