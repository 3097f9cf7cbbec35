// Counting each input event once. In relay mode the client sends every event twice, as a
// datagram and as an input frame on the relay stream, and the two copies do not arrive next
// to each other. An event is matched with an identical copy from the other path that is still
// waiting for its twin; only unmatched events are new. Identical events on the same path are
// genuine repeats (a held key), except datagrams the client sent within 15 ms of each other,
// which count once. That rule uses the sender's timestamp from the datagram header: the
// host's own receive times bunch up whenever its thread is late, and would merge real repeats.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "protocol/bytes.h"

namespace kelu::host {

enum class InputPath : std::uint8_t { Datagram = 0, Stream = 1 };

class InputDeduper {
public:
    using Clock = std::chrono::steady_clock;
    // Identical datagrams sent closer together than this count once.
    static constexpr std::uint32_t kRepeatWindowMicros = 15000;
    // How long an event waits for its copy from the other path.
    static constexpr std::chrono::milliseconds kPairWindow{1500};
    // Events waiting per path; the oldest give way first.
    static constexpr std::size_t kMaxWaiting = 512;

    // True when the event is new and should be injected; false for a copy of one already
    // counted. `sent_micros` is the datagram header's timestamp (unused for the stream).
    bool admit(protocol::ByteView payload, InputPath path, Clock::time_point received,
               std::uint32_t sent_micros = 0);
    void reset();

private:
    struct Waiting {
        protocol::Bytes payload;
        Clock::time_point received;
    };
    void expire(std::deque<Waiting>& list, Clock::time_point now);

    // Index: the path the event came by.
    std::deque<Waiting> waiting_[2];
    // The last new datagram event.
    struct Last {
        protocol::Bytes payload;
        std::uint32_t sent_micros = 0;
        bool known = false;
    } last_;
};

// The host's queue of received input datagrams, bounded so that a flooding peer cannot grow
// the host's memory. Thread-safe.
class InputQueue {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kDefaultCapacity = 4096;

    struct Entry {
        protocol::Bytes payload;
        Clock::time_point received;
        std::uint32_t sent_micros = 0;  // the sender's header timestamp
    };

    explicit InputQueue(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
    // False (and nothing stored) when the queue is full.
    bool push(protocol::ByteView payload, Clock::time_point received,
              std::uint32_t sent_micros = 0);
    // Takes the oldest entry; false when empty.
    bool pop(Entry& out);
    // Waits until an entry is queued or `timeout` passes; true when one is waiting.
    bool wait(std::chrono::milliseconds timeout);
    void clear();
    std::size_t size() const;

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;  // leaf lock: nothing else is taken while it is held
    std::condition_variable queued_;
    std::deque<Entry> entries_;
};

}  // namespace kelu::host
