/*
 * Decides how a Hello is answered and limits how often Hellos and consent questions get through.
 * judge_hello works only on the state passed in, while the classes remember refusals, pauses and
 * allowances between calls. The caller supplies the time, and nothing here locks, so an object
 * shared between threads needs outside serialisation.
 */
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
        // Must precede the reconnect test, which would otherwise let a short silence move the
        // session to another address.
        if (!state.same_source && state.silent < timings.move) return HelloVerdict::Ignore;
        // By default 3 s of silence resumes the session, while exactly 5 s replaces it.
        if (state.silent < timings.reconnect_window && state.threads_alive) return HelloVerdict::Reconnect;
        return HelloVerdict::ReplaceStale;
    }
    // A Hello with an empty ID also ends up here, as it never matches the session's client.
    return state.silent >= timings.stale_session ? HelloVerdict::ReplaceStale : HelloVerdict::Busy;
}

void RefusalMemory::remember(std::string_view client_id, Clock::time_point now) {
    const auto same = [&](const Entry& e) { return e.client_id == client_id; };
    // Dropping the old entry and appending a new one keeps one per ID, with the oldest refusal in
    // front for eviction.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), same), entries_.end());
    if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
    entries_.push_back({std::string(client_id), now});
}

bool RefusalMemory::refused_recently(std::string_view client_id, Clock::time_point now) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.client_id == client_id && now - e.at < span_;
    });
}

void ConsentPause::refused(Clock::time_point now) {
    // Zero means no refusal since the last accepted session. The default pauses run 10, 20, 40,
    // 80, 160 and then 300 s.
    next_ = next_.count() == 0 ? first_ : std::min(longest_, next_ * 2);
    until_ = now + next_;
}

bool HelloRate::take(std::string_view address, Clock::time_point now) {
    auto it = std::find_if(buckets_.begin(), buckets_.end(),
                           [&](const Bucket& b) { return b.address == address; });
    if (it == buckets_.end()) {
        if (buckets_.size() >= kCapacity) {
            // Refused Hellos update refill too, so the smallest value marks the address unheard
            // for longest.
            buckets_.erase(std::min_element(
                buckets_.begin(), buckets_.end(),
                [](const Bucket& a, const Bucket& b) { return a.refill < b.refill; }));
        }
        buckets_.push_back({std::string(address), burst_, now});
        it = buckets_.end() - 1;
    } else {
        const double elapsed = std::chrono::duration<double>(now - it->refill).count();
        // Fractions add up between calls: at 4 per second, an empty bucket holds 2 tokens after
        // half a second.
        it->tokens = std::min(burst_, it->tokens + elapsed * rate_);
        it->refill = now;
    }
    if (it->tokens < 1) return false;
    it->tokens -= 1;
    return true;
}

}  // namespace kelu::host
