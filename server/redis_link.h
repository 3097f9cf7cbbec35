// The fleet's one connection to Redis, on a thread of its own so that a slow or absent Redis
// never holds up the event loop: the loop hands it batches of commands, the thread sends all
// that are waiting in one pipeline and posts each batch's replies back to the loop. While
// Redis cannot be reached, batches fail at once (the loop decides what that means) and the
// thread reconnects with back-off. Lock: mutex_ guards the queue and the flags beside it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace kelu::relay_server {

struct RedisReply {
    enum class Kind { Nil, Text, Integer, Array, Error };
    Kind kind = Kind::Nil;
    std::string text;  // Text and Error
    long long integer = 0;
    std::vector<RedisReply> items;  // Array
};

// False in a build without a Redis client (the Windows build): such a relay cannot join a fleet.
bool redis_link_available();

class RedisLink {
public:
    using Command = std::vector<std::string>;
    // On the event loop: ok false when Redis could not be reached (replies then empty).
    using Done = std::function<void(bool ok, std::vector<RedisReply> replies)>;
    // On the event loop, at each change: up, and the cause when down.
    using StateChange = std::function<void(bool up, const std::string& cause)>;

    // A command whose first word is "CLAIM" runs the claim script (EVALSHA with its digest,
    // loaded on every connection); the rest of its words follow as the script's arguments.
    RedisLink(asio::io_context& io, std::string host, std::uint16_t port, std::string claim_script,
              StateChange on_state)
        : io_(io),
          host_(std::move(host)),
          port_(port),
          claim_script_(std::move(claim_script)),
          on_state_(std::move(on_state)) {}
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    void start();
    void stop();
    void submit(std::vector<Command> commands, Done done);

    // For the stats line: commands sent and the latest round trip.
    std::uint64_t commands_sent() const { return commands_sent_.load(); }
    double last_rtt_ms() const { return last_rtt_us_.load() / 1000.0; }

private:
    struct Batch {
        std::vector<Command> commands;
        Done done;
    };
    void run();
    bool connect(std::string& cause);
    void disconnect();
    // Sends every batch in one pipeline; false when the connection failed on the way.
    bool send(std::vector<Batch>& batches, std::string& cause);
    void finish(Batch& batch, bool ok, std::vector<RedisReply> replies);

    asio::io_context& io_;
    const std::string host_;
    const std::uint16_t port_;
    const std::string claim_script_;
    StateChange on_state_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Batch> queue_;
    bool stopping_ = false;

    // Redis thread only.
    void* context_ = nullptr;  // redisContext*
    std::string claim_sha_;

    std::atomic<std::uint64_t> commands_sent_{0};
    std::atomic<std::int64_t> last_rtt_us_{0};
    std::thread thread_;
};

}  // namespace kelu::relay_server
