/*
 * Keeps the recent devices in three registry values: RecentSessions holds the order,
 * RecentSessionStatus the online flags and RecentSessionSeen the times. Nothing is cached, so each
 * call reads the registry again and each change parses a value, edits the list and writes the
 * whole text back. RecentSessions leads: remember_recent_session updates it first and cuts the
 * other two down to its IDs.
 */
#include <algorithm>
#include <chrono>

#include "settings/recent_sessions_win.h"
#include "platform/registry_win.h"
#include "settings/settings_upgrade.h"
#include "protocol/device_id.h"

namespace kelu::config {

// Registry helpers of the platform layer.
using namespace kelu::platform;
namespace {
// A missing key reads like a missing value: empty text, which the parsers turn into an empty list.
std::string read_recent_value(const wchar_t* name) {
    RegKey key = open_settings_key_for_read();
    return key ? reg_read_text(key.get(), name, "") : std::string();
}

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
}  // namespace

std::vector<std::string> load_recent_sessions() {
    return parse_recent_sessions(read_recent_value(L"RecentSessions"));
}

// The first match wins, as in the setters, which also change the first entry. An unknown or
// invalid ID counts as offline.
bool recent_session_online(const std::string& id) {
    if (!protocol::is_valid_device_id(id)) return false;
    for (const auto& [entry, online] :
         parse_recent_status(read_recent_value(L"RecentSessionStatus"))) {
        if (entry == id) return online;
    }
    return false;
}

// Returns seconds since the system clock's epoch, or 0 when no time is known; the parser drops
// stored times of 0 or less, so the two can't be confused.
std::int64_t recent_session_last_seen(const std::string& id) {
    if (!protocol::is_valid_device_id(id)) return 0;
    for (const auto& [entry, seconds] :
         parse_recent_seen(read_recent_value(L"RecentSessionSeen"))) {
        if (entry == id) return seconds;
    }
    return 0;
}

void remember_recent_session(const std::string& id) {
    if (id.empty()) return;
    // Read before the current key is created: reads take the first settings key that opens, so
    // creating one earlier could hide a list held in an older key.
    const std::vector<std::string> list = with_recent_session(load_recent_sessions(), id);
    RegKey key = create_settings_key();
    if (!key) return;
    reg_write_text(key.get(), L"RecentSessions", join_with_commas(list));
    RecentStatusList status =
        parse_recent_status(reg_read_text(key.get(), L"RecentSessionStatus", ""));
    // `id` is at the front of `list`, so its own entry survives the trimming, while a device
    // pushed out of the five loses its flag here and its time below.
    set_recent_status(status, id, true, list);
    reg_write_text(key.get(), L"RecentSessionStatus", format_recent_status(status));
    RecentSeenList seen = parse_recent_seen(reg_read_text(key.get(), L"RecentSessionSeen", ""));
    set_recent_seen(seen, id, now_seconds(), list);
    reg_write_text(key.get(), L"RecentSessionSeen", format_recent_seen(seen));
}

void set_recent_session_status(const std::string& id, bool online) {
    if (!protocol::is_valid_device_id(id)) return;
    RegKey key = create_settings_key();
    if (!key) return;
    RecentStatusList status =
        parse_recent_status(reg_read_text(key.get(), L"RecentSessionStatus", ""));
    auto it =
        std::find_if(status.begin(), status.end(), [&](const auto& e) { return e.first == id; });
    if (it != status.end()) {
        // An unchanged flag costs no registry write.
        if (it->second == online) return;
        it->second = online;
    } else {
        // Nothing is trimmed here, so an ID outside RecentSessions can gain an entry; it stays
        // until the next remember_recent_session.
        status.emplace_back(id, online);
    }
    reg_write_text(key.get(), L"RecentSessionStatus", format_recent_status(status));
}

}  // namespace kelu::config
