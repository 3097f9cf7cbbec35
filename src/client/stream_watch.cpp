/*
 * Decides from elapsed times whether a quiet stream is left alone, probed for a picture or
 * reconnected.
 */
#include "client/stream_watch.h"

namespace kelu::client {

StreamWatch::Action StreamWatch::check(Clock::time_point now, Clock::time_point host_heard) {
    const auto quiet = now - last_frame_;
    if (asked_) {
        if (now - asked_at_ < kAnswer) return Action::None;
        asked_ = false;
        // Restarts the quiet period, or the next check could ask or reconnect again at once.
        last_frame_ = now;
        return Action::Reconnect;
    }
    if (now - host_heard >= kHostHeard) {
        if (quiet < kStall) return Action::None;
        last_frame_ = now;
        return Action::Reconnect;
    }
    if (quiet < kStillAsk) return Action::None;
    asked_ = true;
    asked_at_ = now;
    return Action::AskForPicture;
}

}  // namespace kelu::client
