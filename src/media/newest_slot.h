// Hand-over of the newest picture from one thread to another. A producer that outpaces its
// consumer overwrites the waiting value (older pictures are dropped, never queued), and the
// values' buffers circulate instead of being made anew: the producer's, the one in the slot
// and the consumer's are swapped, so a steady stream of same-sized pictures allocates nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

namespace kelu::media {

template <typename T>
class NewestSlot {
public:
    // Hands `value` over. In exchange `value` gets a buffer to fill next: the dropped older
    // value when the consumer had not taken it yet, otherwise the one the consumer gave back.
    void put(T& value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            using std::swap;
            swap(value, slot_);
            if (full_) ++dropped_;
            full_ = true;
        }
        ready_.notify_one();
    }

    // As put, except that a waiting value for which `keep`(waiting) is true stays and `value`
    // is dropped instead (counted as dropped); false then.
    template <typename Keep>
    bool put_unless(T& value, Keep&& keep) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (full_ && keep(static_cast<const T&>(slot_))) {
                ++dropped_;
                return false;
            }
            using std::swap;
            swap(value, slot_);
            if (full_) ++dropped_;
            full_ = true;
        }
        ready_.notify_one();
        return true;
    }

    // Waits until a value is waiting, the slot is closed or `deadline` passes. On a value,
    // swaps it into `out` (whose old content becomes the producer's next buffer) and returns
    // true. A closed slot hands out what is still waiting first.
    template <typename Clock, typename Duration>
    bool take_until(T& out, std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait_until(lock, deadline, [this] { return full_ || closed_; });
        if (!full_) return false;
        using std::swap;
        swap(out, slot_);
        full_ = false;
        return true;
    }

    // Wakes a waiting consumer for good (until reopen); later waits return at once.
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // Drops a waiting value (its buffer stays for reuse) and accepts waits again.
    void reopen() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = false;
        full_ = false;
    }

    bool closed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    // Values overwritten before the consumer took them.
    std::uint64_t dropped() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }

private:
    // A leaf lock: nothing else is locked while it is held.
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    T slot_{};
    bool full_ = false;
    bool closed_ = false;
    std::uint64_t dropped_ = 0;
};

}  // namespace kelu::media
