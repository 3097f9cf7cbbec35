/*
 * Turns the three comma-separated texts of the recent-sessions values into lists and back, and
 * edits those lists in memory. The parsers share one comma scanner and drop a piece they can't
 * read without failing the whole text, so damaged text still gives the entries that can be read.
 * The order of use is parse, change, format: with_recent_session yields the new device list, which
 * then serves as the `keep` list that trims the status and seen lists to the same devices.
 */
#include "settings/recent_sessions.h"

#include <algorithm>
#include <charconv>

#include "settings/settings_upgrade.h"
#include "protocol/device_id.h"

namespace kelu::config {
namespace {

// Calls `fn` for each piece between commas, empty ones included: "a,,b" gives "a", "" and "b", and
// an empty text gives one empty piece. Callers must filter out the pieces they don't want.
template <class F>
void for_each_piece(std::string_view text, F&& fn) {
    std::size_t start = 0;
    // With `<=`, a text ending in a comma yields a last empty piece; the scan ends because the
    // last step sets `start` to size + 1.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        fn(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// Splits "id:value"; false when there is no colon or the ID is not nine digits.
bool split_entry(std::string_view piece, std::string& id, std::string_view& value) {
    // The first colon splits, so any later colon belongs to the value and makes it fail the
    // callers' checks.
    const auto colon = piece.find(':');
    if (colon == std::string_view::npos) return false;
    id = protocol::normalize_device_id(trim_blanks(piece.substr(0, colon)));
    if (id.size() != protocol::kDeviceIdDigits) return false;
    value = trim_blanks(piece.substr(colon + 1));
    return true;
}

bool kept(const std::vector<std::string>& keep, const std::string& id) {
    return std::find(keep.begin(), keep.end(), id) != keep.end();
}

// Changes only the first entry of `id`; a later duplicate keeps its old value. A new entry goes to
// the end, so the order here says nothing about recency.
template <class List, class Value>
void set_entry(List& list, const std::string& id, Value value,
               const std::vector<std::string>& keep) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == id; });
    if (it != list.end()) {
        it->second = value;
    } else {
        list.emplace_back(id, value);
    }
    // The filter also covers the entry just set: an `id` missing from `keep` is gone again on
    // return.
    std::erase_if(list, [&](const auto& e) { return !kept(keep, e.first); });
}

}  // namespace

std::vector<std::string> parse_recent_sessions(std::string_view text) {
    std::vector<std::string> list;
    for_each_piece(text, [&](std::string_view piece) {
        piece = trim_blanks(piece);
        if (!piece.empty()) list.emplace_back(piece);
    });
    return list;
}

RecentStatusList parse_recent_status(std::string_view text) {
    RecentStatusList list;
    for_each_piece(text, [&](std::string_view piece) {
        std::string id;
        std::string_view value;
        // Only the exact text "1" means online; "id:0", "id:" and "id:true" are all kept as
        // offline.
        if (split_entry(piece, id, value)) list.emplace_back(std::move(id), value == "1");
    });
    return list;
}

RecentSeenList parse_recent_seen(std::string_view text) {
    RecentSeenList list;
    for_each_piece(text, [&](std::string_view piece) {
        std::string id;
        std::string_view value;
        if (!split_entry(piece, id, value) || value.empty()) return;
        // The whole text must be the number: an optional "-" and digits, nothing else.
        std::int64_t seconds = 0;
        const char* end = value.data() + value.size();
        const auto [ptr, ec] = std::from_chars(value.data(), end, seconds);
        // Rejects overflow (`ec`), trailing text such as "12x" (`ptr` stops before `end`), and
        // zero or negative times. A parsed time is thus at least 1, which leaves 0 free to mean
        // "no time known".
        if (ec != std::errc{} || ptr != end || seconds <= 0) return;
        list.emplace_back(std::move(id), seconds);
    });
    return list;
}

std::string format_recent_status(const RecentStatusList& list) {
    std::string out;
    for (const auto& [id, online] : list) {
        if (!out.empty()) out.push_back(',');
        out += id + (online ? ":1" : ":0");
    }
    return out;
}

std::string format_recent_seen(const RecentSeenList& list) {
    std::string out;
    for (const auto& [id, seconds] : list) {
        if (!out.empty()) out.push_back(',');
        out += id + ":" + std::to_string(seconds);
    }
    return out;
}

std::vector<std::string> with_recent_session(std::vector<std::string> list, const std::string& id) {
    // Removing old copies first keeps the ID unique: adding c to a,b,c gives c,a,b. A new sixth ID
    // pushes out the last one, the least recent.
    std::erase(list, id);
    list.insert(list.begin(), id);
    if (list.size() > kMaxRecentSessions) list.resize(kMaxRecentSessions);
    return list;
}

void set_recent_status(RecentStatusList& list, const std::string& id, bool value,
                       const std::vector<std::string>& keep) {
    set_entry(list, id, value, keep);
}

void set_recent_seen(RecentSeenList& list, const std::string& id, std::int64_t seconds,
                     const std::vector<std::string>& keep) {
    set_entry(list, id, seconds, keep);
}

}  // namespace kelu::config
