// The recent-sessions list in the registry. Reads use the first settings key that opens,
// writes the current key.
#pragma once

#include "platform/windows_only.h"

#include <cstdint>
#include <string>
#include <vector>

#include "settings/recent_sessions.h"

namespace kelu::config {

std::vector<std::string> load_recent_sessions();
bool recent_session_online(const std::string& id);
std::int64_t recent_session_last_seen(const std::string& id);
void remember_recent_session(const std::string& id);
void set_recent_session_status(const std::string& id, bool online);

}  // namespace kelu::config
