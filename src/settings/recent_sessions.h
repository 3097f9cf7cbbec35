// The devices this device controlled most recently, with an online flag and a last-seen time
// each, kept as three text values in the settings key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelu::config {

inline constexpr std::size_t kMaxRecentSessions = 5;

using RecentStatusList = std::vector<std::pair<std::string, bool>>;
using RecentSeenList = std::vector<std::pair<std::string, std::int64_t>>;

// Text forms. The list keeps its pieces as written (trimmed, empty ones dropped); status and
// seen entries keep only pieces whose ID normalises to nine digits, in text order.
std::vector<std::string> parse_recent_sessions(std::string_view text);
RecentStatusList parse_recent_status(std::string_view text);
RecentSeenList parse_recent_seen(std::string_view text);
std::string format_recent_status(const RecentStatusList& list);
std::string format_recent_seen(const RecentSeenList& list);

// `id` moved (or added) to the front, at most five entries.
std::vector<std::string> with_recent_session(std::vector<std::string> list, const std::string& id);
// The first entry of `id` set to `value` (appended when missing), then every entry whose ID is
// not in `keep` removed.
void set_recent_status(RecentStatusList& list, const std::string& id, bool value,
                       const std::vector<std::string>& keep);
void set_recent_seen(RecentSeenList& list, const std::string& id, std::int64_t seconds,
                     const std::vector<std::string>& keep);

}  // namespace kelu::config
