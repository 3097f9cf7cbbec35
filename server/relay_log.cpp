/*
 * Carries log lines to stdout through a bounded buffer, so that a slow reader of stdout does not
 * hold up the code that logs. relay_log() formats on the calling thread and push() queues the line
 * or drops it; one writer thread joins queued lines into batches and writes them unlocked.
 * flush_relay_log() drains the queue at the end, after which lines are written directly by their
 * caller.
 */
#include "relay_log.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "log/log.h"

namespace kelu::relay_server {
namespace {

std::string format_line(log::LogLevel level, const std::string& message) {
    using namespace std::chrono;
    // Units of 100 ns since the system clock's epoch: one second is 10,000,000 ticks.
    const auto ticks =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    std::string line =
        log::format_log_line(static_cast<std::uint8_t>(level), "relay", message, ticks);
    line += '\n';
    return line;
}

void write_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

class LogSink {
public:
    void push(std::string line) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (finished_) {
            lock.unlock();
            return write_out(line);
        }
        // The first line starts the writer, so finish() can take a missing thread to mean that
        // nothing was queued.
        if (!writer_.joinable()) writer_ = std::thread([this] { run(); });
        // The newest line is the one dropped; lines already queued stay. A line that fills the
        // buffer exactly still fits.
        if (buffered_ + line.size() > capacity_) {
            ++dropped_;
            ++dropped_unreported_;
            return;
        }
        buffered_ += line.size();
        lines_.push_back(std::move(line));
        wake_.notify_one();
    }

    void set_capacity(std::size_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        capacity_ = bytes;
    }

    std::uint64_t dropped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }

    // Waits at most timeout_ms for the writer to empty the queue.
    void finish(int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!writer_.joinable()) {
            finished_ = true;
            return;
        }
        stopping_ = true;
        wake_.notify_one();
        const bool drained = drained_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                               [this] { return done_; });
        finished_ = true;
        lock.unlock();
        // A reader that never reads again must not keep the process from exiting.
        if (drained)
            writer_.join();
        else
            writer_.detach();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !lines_.empty() || stopping_; });
            // Stopping alone is not enough to leave: what is still queued gets written first.
            if (lines_.empty() && stopping_) break;
            std::string batch;
            // The size is checked before each append, so a batch can pass 64 KiB by part of one
            // line, and a longer line still goes out whole.
            while (!lines_.empty() && batch.size() < 64 * 1024) {
                batch += lines_.front();
                lines_.pop_front();
            }
            buffered_ -= std::min(buffered_, batch.size());
            // Taken and reset under the lock, so each loss is reported once; dropped_ keeps the
            // running total.
            const std::uint64_t lost = dropped_unreported_;
            dropped_unreported_ = 0;
            lock.unlock();
            if (lost > 0)
                batch = format_line(log::LogLevel::Warn,
                                    std::to_string(lost) +
                                        " log lines dropped: the log reader fell behind") +
                        batch;
            write_out(batch);
            lock.lock();
        }
        done_ = true;
        drained_.notify_all();
    }

    // One mutex guards everything here; the writer never holds it while writing.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> lines_;
    std::size_t buffered_ = 0;
    std::size_t capacity_ = 1 << 20;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_unreported_ = 0;
    bool stopping_ = false;
    bool done_ = false;
    bool finished_ = false;
    std::thread writer_;
};

LogSink& sink() {
    // Never deleted, so a writer that finish() detached still has a valid object to use.
    static LogSink* s = new LogSink;  // outlives every static that might log at exit
    return *s;
}

}  // namespace

void relay_log(log::LogLevel level, const std::string& message) {
    sink().push(format_line(level, message));
}

void set_relay_log_capacity(std::size_t bytes) { sink().set_capacity(bytes); }

std::uint64_t relay_log_dropped() { return sink().dropped(); }

void flush_relay_log(int timeout_ms) { sink().finish(timeout_ms); }

}  // namespace kelu::relay_server
