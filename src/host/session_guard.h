// Who may start, resume or end a session on this host: the rules for a Hello that arrives while
// a session runs or the consent box is open, and the memory of recent refusals. Pure logic over
// values, so the rules are tested without sockets or windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/relay_contract.h"

namespace kelu::host {

// The waits of the rules below (tests shorten them).
struct GuardTimings {
    // A session's client that has been silent this long may be replaced by another client.
    std::chrono::milliseconds stale_session{8000};
    // The session's own client may move to a new address once its current one has been silent
    // this long (a restart is quiet for longer; a live client pings every 2 s).
    std::chrono::milliseconds move{protocol::kClientMoveSilence};
    // A Hello from the session's client within this long of its last datagram resumes the
    // session (same threads, fresh keyframe) instead of starting a new one.
    std::chrono::milliseconds reconnect_window{5000};
    // The consent box counts as No after this long without an answer.
    std::chrono::milliseconds consent_timeout{30000};
    // After a No, the same client is refused without a new box for this long.
    std::chrono::milliseconds refusal_memory{30000};
    // After a No or an unanswered question, no new question for this long, doubling while
    // refusals continue up to the longest pause; an accepted session starts afresh.
    std::chrono::milliseconds consent_pause{10000};
    std::chrono::milliseconds consent_pause_longest{300000};
    // Hellos that one address may send (the LAN; a relay limits its own senders): a steady
    // rate per second and a burst.
    double hello_rate = 4;
    double hello_burst = 8;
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

// The consent question is not asked again at once after a No or a question left unanswered,
// whoever asks: the pause grows while refusals continue, so that nobody can keep a box in front
// of the person by asking under ever new IDs.
class ConsentPause {
public:
    using Clock = std::chrono::steady_clock;

    explicit ConsentPause(const GuardTimings& timings = {})
        : first_(timings.consent_pause), longest_(timings.consent_pause_longest) {}
    // The person said No, or nobody answered.
    void refused(Clock::time_point now);
    // A session was accepted: the next refusal starts the pauses afresh.
    void accepted() {
        next_ = std::chrono::milliseconds(0);
        until_ = {};
    }
    // False while a pause runs.
    bool may_ask(Clock::time_point now) const { return now >= until_; }

private:
    std::chrono::milliseconds first_;
    std::chrono::milliseconds longest_;
    std::chrono::milliseconds next_{0};
    Clock::time_point until_{};
};

// Hellos per source address (a token bucket each; bounded: when full, the address whose bucket
// was touched longest ago goes).
class HelloRate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kCapacity = 256;

    explicit HelloRate(const GuardTimings& timings = {})
        : rate_(timings.hello_rate), burst_(timings.hello_burst) {}
    // Takes one Hello of `address`; false when its allowance is spent.
    bool take(std::string_view address, Clock::time_point now);

private:
    struct Bucket {
        std::string address;
        double tokens;
        Clock::time_point refill;
    };
    double rate_;
    double burst_;
    std::vector<Bucket> buckets_;
};

}  // namespace kelu::host
