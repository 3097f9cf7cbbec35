// When the relay video stream counts as dead. A still host screen sends no frames, so a quiet
// stream alone proves nothing while the host is still heard from: then the client asks for a
// picture now and then and gives the stream up only when that picture does not come. A stream
// that is quiet while the host is silent too is reconnected as before.
#pragma once

#include <chrono>

namespace kelu::client {

class StreamWatch {
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { None, AskForPicture, Reconnect };

    static constexpr std::chrono::milliseconds kStall{6000};      // quiet and host silent
    static constexpr std::chrono::milliseconds kHostHeard{8000};  // a word this recent counts
    static constexpr std::chrono::milliseconds kStillAsk{20000};  // quiet this long: ask
    static constexpr std::chrono::milliseconds kAnswer{6000};     // the asked picture's time

    // A new stream, or a frame on it.
    void frame(Clock::time_point now) {
        last_frame_ = now;
        asked_ = false;
    }
    // What to do now, given when the host was last heard from (any datagram).
    Action check(Clock::time_point now, Clock::time_point host_heard);

private:
    Clock::time_point last_frame_{};
    Clock::time_point asked_at_{};
    bool asked_ = false;
};

}  // namespace kelu::client
