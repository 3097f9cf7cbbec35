/*
 * Runs the Redis conversation on one thread, fed by a queue. submit() adds a batch, or fails it at
 * once when the queue is full; run() takes out all that waits, send() writes it as one pipeline,
 * and finish() posts each outcome to the io_context. context_ is set only once connect() has
 * passed any AUTH and loaded the claim script; a false from send() drops it, and run() connects
 * again with growing waits. An empty `done` marks a batch as answered, which keeps it from being
 * answered twice.
 */
#include "redis_link.h"

#include <chrono>
#include <cstdlib>

#include <hiredis/hiredis.h>

namespace kelu::relay_server {

namespace {

using namespace std::chrono_literals;

// A Redis that does not answer within this long counts as gone.
constexpr timeval kRedisTimeout{1, 0};
constexpr auto kFirstBackoff = 500ms;
constexpr auto kLongestBackoff = 8s;
// Counts batches, not commands: a batch takes one place however many commands it carries.
constexpr std::size_t kMostQueuedBatches = 1024;

redisContext* ctx_of(void* p) { return static_cast<redisContext*>(p); }

// Copies the whole reply tree into our own strings, so the caller can free `r` straight after.
// Arrays recurse, and a type not listed in the switch becomes Nil.
RedisReply convert(const redisReply* r) {
    RedisReply out;
    switch (r->type) {
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
            out.kind = RedisReply::Kind::Text;
            out.text.assign(r->str, r->len);
            break;
        case REDIS_REPLY_ERROR:
            out.kind = RedisReply::Kind::Error;
            out.text.assign(r->str, r->len);
            break;
        case REDIS_REPLY_INTEGER:
            out.kind = RedisReply::Kind::Integer;
            out.integer = r->integer;
            break;
        case REDIS_REPLY_ARRAY:
            out.kind = RedisReply::Kind::Array;
            for (std::size_t i = 0; i < r->elements; ++i)
                out.items.push_back(convert(r->element[i]));
            break;
        default:
            out.kind = RedisReply::Kind::Nil;
            break;
    }
    return out;
}

// Only formats the command into the context's output buffer. hiredis copies the words, so `words`
// may be a temporary, and the explicit lengths keep spaces and zero bytes intact.
void append(redisContext* c, const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const std::string& w : words) {
        argv.push_back(w.data());
        lengths.push_back(w.size());
    }
    redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data());
}

}  // namespace

bool redis_link_available() { return true; }

// Destroying a std::thread that is still joinable would terminate the process.
RedisLink::~RedisLink() { stop(); }

// Call once: assigning over a joinable thread terminates the process, and as stopping_ is never
// cleared, a start after stop() leaves run() at once.
void RedisLink::start() {
    thread_ = std::thread([this] { run(); });
}

// Also works without start() or a second time, when there is no thread to join and no context to
// free. A connect or send under way finishes first, so this can block for as long as Redis
// timeouts take.
void RedisLink::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Must follow the join, because the thread uses context_ without the lock.
    disconnect();
    // What was still queued holds its askers alive; nothing will answer it now.
    queue_.clear();
}

void RedisLink::submit(std::vector<Command> commands, Done done) {
    Batch batch{std::move(commands), std::move(done)};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A Redis slower than the work asked of it: what it cannot take fails at once rather
        // than waiting without end (claims go again with the next announces).
        if (queue_.size() < kMostQueuedBatches) {
            queue_.push_back(std::move(batch));
            // A moved-from std::function has an unspecified value, so it is emptied by hand; a
            // `done` still set below means the queue was full.
            batch.done = nullptr;
        }
    }
    if (batch.done) return finish(batch, false, {});
    wake_.notify_one();
}

// Posting rather than calling lets run() use this while it holds mutex_: a callback that submits
// again cannot deadlock.
void RedisLink::finish(Batch& batch, bool ok, std::vector<RedisReply> replies) {
    Done done = std::move(batch.done);
    batch.done = nullptr;  // answered
    asio::post(io_, [done = std::move(done), ok, replies = std::move(replies)]() mutable {
        done(ok, std::move(replies));
    });
}

bool RedisLink::connect(std::string& cause) {
    redisContext* c = redisConnectWithTimeout(host_.c_str(), port_, kRedisTimeout);
    // A failed connect usually still returns a context, whose errstr lives inside it; the text is
    // copied to `cause` before the free.
    if (c == nullptr || c->err) {
        cause = c ? c->errstr : "out of memory";
        if (c) redisFree(c);
        return false;
    }
    redisSetTimeout(c, kRedisTimeout);
    // A Redis with a password: from the environment, never from the command line (which every
    // user of the machine can read) and never logged.
    if (const char* password = std::getenv("KELU_REDIS_PASSWORD"); password && *password) {
        auto* auth = static_cast<redisReply*>(redisCommand(c, "AUTH %s", password));
        const bool ok = auth && auth->type == REDIS_REPLY_STATUS;
        cause = !auth ? std::string(c->errstr) : ok ? std::string() : "AUTH refused";
        if (auth) freeReplyObject(auth);
        if (!ok) {
            redisFree(c);
            return false;
        }
    }
    // %b takes a pointer and a length, so the script travels as one argument whatever it contains.
    // The reply is the digest that EVALSHA needs.
    auto* loaded = static_cast<redisReply*>(
        redisCommand(c, "SCRIPT LOAD %b", claim_script_.data(), claim_script_.size()));
    if (loaded == nullptr || loaded->type != REDIS_REPLY_STRING) {
        cause = loaded ? std::string(loaded->str ? loaded->str : "script not loaded") : c->errstr;
        if (loaded) freeReplyObject(loaded);
        redisFree(c);
        return false;
    }
    claim_sha_.assign(loaded->str, loaded->len);
    freeReplyObject(loaded);
    context_ = c;
    return true;
}

void RedisLink::disconnect() {
    if (context_) redisFree(ctx_of(context_));
    context_ = nullptr;
}

// When a reply fails to arrive, the replies read so far are discarded and no batch has been
// answered, although Redis may have run some of the commands.
bool RedisLink::send(std::vector<Batch>& batches, std::string& cause) {
    redisContext* c = ctx_of(context_);
    std::size_t total = 0;
    const auto started = std::chrono::steady_clock::now();
    for (const Batch& b : batches) {
        for (const Command& words : b.commands) {
            // {"CLAIM", "1", "k"} goes out as {"EVALSHA", digest, "1", "k"}, so the word after
            // CLAIM must be the key count.
            if (!words.empty() && words[0] == "CLAIM") {
                Command evalsha = {"EVALSHA", claim_sha_};
                evalsha.insert(evalsha.end(), words.begin() + 1, words.end());
                append(c, evalsha);
            } else {
                append(c, words);
            }
            ++total;
        }
    }
    std::vector<std::vector<RedisReply>> replies(batches.size());
    bool script_lost = false;
    // Redis answers a pipeline in order, so walking the batches exactly as above pairs each reply
    // with its command. The first redisGetReply also flushes the output buffer.
    for (std::size_t i = 0; i < batches.size(); ++i) {
        for (std::size_t k = 0; k < batches[i].commands.size(); ++k) {
            void* raw = nullptr;
            if (redisGetReply(c, &raw) != REDIS_OK || raw == nullptr) {
                cause = c->errstr[0] ? c->errstr : "connection lost";
                return false;
            }
            auto* r = static_cast<redisReply*>(raw);
            replies[i].push_back(convert(r));
            freeReplyObject(r);
            const RedisReply& last = replies[i].back();
            // An error reply does not end the loop: the later replies still have to be read, and
            // the batch is answered with ok true and the error among its replies.
            if (last.kind == RedisReply::Kind::Error && last.text.rfind("NOSCRIPT", 0) == 0)
                script_lost = true;
        }
    }
    const auto took = std::chrono::steady_clock::now() - started;
    // The time of the whole pipeline, not of one command.
    last_rtt_us_.store(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    commands_sent_.fetch_add(total);
    for (std::size_t i = 0; i < batches.size(); ++i)
        finish(batches[i], true, std::move(replies[i]));
    if (script_lost) {
        // Someone flushed the script cache: load it again on a fresh connection.
        cause = "claim script gone";
        // All batches are answered by now, so false only makes run() reconnect, which loads the
        // script.
        return false;
    }
    return true;
}

void RedisLink::run() {
    auto backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstBackoff);
    auto next_attempt = std::chrono::steady_clock::now();
    int state = -1;  // unknown, down (0), up (1)
    // Posts changes only; as `state` starts at -1, the first result is reported whether up or
    // down.
    auto report = [&](bool up, const std::string& cause) {
        if (state == static_cast<int>(up)) return;
        state = static_cast<int>(up);
        asio::post(io_, [f = on_state_, up, cause] { f(up, cause); });
    };
    // Released around connect() and send(), the calls that wait on the network, so submit() is not
    // held up by Redis.
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!context_) {
            if (std::chrono::steady_clock::now() >= next_attempt) {
                lock.unlock();
                std::string cause;
                const bool up = connect(cause);
                lock.lock();
                if (up) {
                    backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstBackoff);
                    report(true, {});
                    continue;
                }
                report(false, cause);
                next_attempt = std::chrono::steady_clock::now() + backoff;
                // Repeated failures wait 500 ms, then 1, 2, 4 and 8 s, and stay at 8 s until a
                // connect succeeds.
                backoff = std::min(
                    backoff * 2,
                    std::chrono::duration_cast<std::chrono::milliseconds>(kLongestBackoff));
            }
            // Nothing waits for Redis while it is away: what is asked fails at once.
            std::deque<Batch> failed;
            failed.swap(queue_);
            for (Batch& b : failed) finish(b, false, {});
            // A submit ends this wait early so that its batch fails on the next pass; next_attempt
            // still holds back the connect.
            wake_.wait_until(lock, next_attempt, [this] { return stopping_ || !queue_.empty(); });
            continue;
        }
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        std::vector<Batch> batches(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
        // Moving from the elements leaves empty batches in the deque, which would keep the wait's
        // condition true.
        queue_.clear();
        lock.unlock();
        std::string cause;
        const bool sent = send(batches, cause);
        if (!sent) {
            disconnect();
            // Batches already answered have an empty `done`; the rest fail.
            for (Batch& b : batches)
                if (b.done) finish(b, false, {});
        }
        lock.lock();
        if (!sent) {
            report(false, cause);
            next_attempt = std::chrono::steady_clock::now();  // reconnect at once, then back off
        }
    }
}

}  // namespace kelu::relay_server
