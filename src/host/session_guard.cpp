#include "host/session_guard.h"

#include <algorithm>

namespace kelu::host {

HelloVerdict judge_hello(const GuardState& state, std::string_view client_id,
                         const GuardTimings& timings) {
    if (state.prompt_open) {
        // The client waiting for the answer repeats its Hello; anyone else waits their turn.
        return !client_id.empty() && client_id == state.client_id ? HelloVerdict::Ignore
                                                                    : HelloVerdict::Busy;
    }
    if (!state.session_active) return HelloVerdict::Fresh;
    if (!client_id.empty() && client_id == state.client_id) {
        if (!state.same_source && state.silent < timings.move) return HelloVerdict::Ignore;
        if (state.silent < timings.reconnect_window && state.threads_alive) return HelloVerdict::Reconnect;
        return HelloVerdict::ReplaceStale;
    }
    return state.silent >= timings.stale_session ? HelloVerdict::ReplaceStale : HelloVerdict::Busy;
}

void RefusalMemory::remember(std::string_view client_id, Clock::time_point now) {
    const auto same = [&](const Entry& e) { return e.client_id == client_id; };
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), same), entries_.end());
    if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
    entries_.push_back({std::string(client_id), now});
}

bool RefusalMemory::refused_recently(std::string_view client_id, Clock::time_point now) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.client_id == client_id && now - e.at < span_;
    });
}

}  // namespace kelu::host
