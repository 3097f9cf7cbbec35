/*
 * Turns byte counts, rates and durations into short texts, and a pair of byte counts into a
 * percentage. Speeds go through the size formatter, so both round and pick their units alike. The
 * functions keep no state, and a rate or time that cannot be shown comes back as an empty string.
 */
#include "files/byte_units.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelu::files {

std::string format_size(std::uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // 1536 bytes make 1.5 here and read "1.5 KB"; this first division is why kUnits starts at KB.
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The unit is chosen after rounding, so 1023.96 KB reads "1.0 MB", not "1024 KB".
    for (;;) {
        const double shown = value < 99.95 ? std::round(value * 10) / 10 : std::round(value);
        // The last unit ends the loop too, so `unit` stays inside kUnits.
        if (shown < 1024 || unit + 1 == std::size(kUnits)) break;
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (value < 99.95) {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.0f %s", value, kUnits[unit]);
    }
    return text;
}

std::string format_speed(double bytes_per_second) {
    if (!std::isfinite(bytes_per_second) || bytes_per_second <= 0) return {};
    // Capped below 2^64, so the conversion is defined for any rate.
    return format_size(static_cast<std::uint64_t>(std::round(std::min(bytes_per_second, 1.8e19)))) +
           "/s";
}

std::string format_time_left(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return {};
    const double up = std::ceil(seconds);
    // Tested before the cast, since converting a double too large for 64 bits is undefined.
    if (up >= 1e12) return "more than a year";
    auto s = static_cast<std::uint64_t>(up);
    if (s == 0) s = 1;
    const std::uint64_t days = s / 86400, hours = s / 3600 % 24, minutes = s / 60 % 60,
                        secs = s % 60;
    if (days >= 365) return "more than a year";
    // Joins two units and leaves out a zero second one: 3600 s gives "1 h", and so does 3605 s,
    // because hours are paired with minutes only.
    auto pair = [](std::uint64_t big, const char* big_unit, std::uint64_t small,
                   const char* small_unit) {
        std::string text = std::to_string(big);
        text.append(" ").append(big_unit);
        if (small != 0)
            text.append(" ").append(std::to_string(small)).append(" ").append(small_unit);
        return text;
    };
    if (days > 0) return pair(days, "d", hours, "h");
    if (hours > 0) return pair(hours, "h", minutes, "min");
    if (minutes > 0) return pair(minutes, "min", secs, "s");
    return std::to_string(secs) + " s";
}

int percent_of(std::uint64_t done, std::uint64_t size) {
    if (size == 0) return 0;
    if (done >= size) return 100;
    // Floor: a transfer shows 100 % only when it is complete.
    return static_cast<int>(static_cast<long double>(done) * 100 / size);
}

}  // namespace kelu::files
