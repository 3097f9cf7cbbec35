// Who may start, resume or end a session on this host: the rules for a Hello that arrives while
// a session runs or the consent box is open, and the memory of recent refusals. Pure logic over
// values, so the rules are tested without sockets or windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelu::host {

// The waits of the rules below (tests shorten them).
struct GuardTimings {
    // A session's client that has been silent this long may be replaced by another client.
    std::chrono::milliseconds stale_session{8000};
    // The session's own client may move to a new address once its current one has been silent
    // this long (a restart is quiet for longer; a live client pings every 2 s).
    std::chrono::milliseconds move{3000};
    // A Hello from the session's client within this long of its last datagram resumes the
    // session (same threads, fresh keyframe) instead of starting a new one.
    std::chrono::milliseconds reconnect_window{5000};
    // The consent box counts as No after this long without an answer.
    std::chrono::milliseconds consent_timeout{30000};
    // After a No, the same client is refused without a new box for this long.
    std::chrono::milliseconds refusal_memory{30000};
};

// What the host is doing when a Hello arrives.
struct GuardState {
    bool session_active = false;
    bool prompt_open = false;
    // The session's client, or the client the open box asks about.
    std::string client_id;
    // The Hello came from the address the session's traffic comes from (always true through a
    // relay, which keeps clients apart itself).
    bool same_source = true;
    // Time since the session's client was last heard from (a long time when it never was).
    std::chrono::milliseconds silent{0};
    // Both session threads are still there to resume.
    bool threads_alive = true;
};

enum class HelloVerdict : std::uint8_t {
    Fresh,         // no session and no box: handle as a new connection
    Reconnect,     // the session's client resumes its session
    ReplaceStale,  // the session's client fell silent: end that session, then handle as new
    Busy,          // someone else is being served: answer Bye 4, change nothing
    Ignore,        // the box already asks about this client, or a claim to move the session
                   // while its client still talks: no answer
};

HelloVerdict judge_hello(const GuardState& state, std::string_view client_id,
                         const GuardTimings& timings = {});

// Clients the person at this device refused recently (bounded: the oldest is forgotten first).
class RefusalMemory {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kCapacity = 64;

    explicit RefusalMemory(std::chrono::milliseconds span = GuardTimings{}.refusal_memory)
        : span_(span) {}
    void remember(std::string_view client_id, Clock::time_point now);
    bool refused_recently(std::string_view client_id, Clock::time_point now) const;
    void clear() { entries_.clear(); }

private:
    struct Entry {
        std::string client_id;
        Clock::time_point at;
    };
    std::chrono::milliseconds span_;
    std::vector<Entry> entries_;
};

}  // namespace kelu::host
