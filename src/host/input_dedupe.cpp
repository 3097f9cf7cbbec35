#include "host/input_dedupe.h"

#include <algorithm>

namespace kelu::host {

namespace {
bool same_bytes(const protocol::Bytes& a, protocol::ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
}  // namespace

void InputDeduper::expire(std::deque<Waiting>& list, Clock::time_point now) {
    while (!list.empty() && now - list.front().received > kPairWindow) list.pop_front();
}

bool InputDeduper::admit(protocol::ByteView payload, InputPath path, Clock::time_point received,
                         std::uint32_t sent_micros) {
    const int index = static_cast<int>(path);
    auto& own = waiting_[index];
    auto& other = waiting_[1 - index];
    expire(own, received);
    expire(other, received);

    // The twin of an event already seen on the other path.
    for (auto it = other.begin(); it != other.end(); ++it) {
        if (same_bytes(it->payload, payload)) {
            other.erase(it);
            return false;
        }
    }

    // Unsigned difference: the 32-bit timestamps wrap.
    const bool quick_repeat = path == InputPath::Datagram && last_.known &&
                              same_bytes(last_.payload, payload) &&
                              sent_micros - last_.sent_micros < kRepeatWindowMicros;
    // Every copy that reaches this point waits for its twin, a quick repeat too, so that the
    // twin of a dropped event is dropped as well and never mistaken for a new one.
    if (own.size() >= kMaxWaiting) own.pop_front();
    own.push_back({protocol::Bytes(payload.begin(), payload.end()), received});
    if (quick_repeat) return false;
    if (path == InputPath::Datagram) {
        last_.payload.assign(payload.begin(), payload.end());
        last_.sent_micros = sent_micros;
        last_.known = true;
    }
    return true;
}

void InputDeduper::reset() {
    waiting_[0].clear();
    waiting_[1].clear();
    last_ = Last{};
}

bool InputQueue::push(protocol::ByteView payload, Clock::time_point received,
                      std::uint32_t sent_micros) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= capacity_) return false;
    entries_.push_back({protocol::Bytes(payload.begin(), payload.end()), received, sent_micros});
    queued_.notify_one();
    return true;
}

bool InputQueue::wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return queued_.wait_for(lock, timeout, [this] { return !entries_.empty(); });
}

bool InputQueue::pop(Entry& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) return false;
    out = std::move(entries_.front());
    entries_.pop_front();
    return true;
}

void InputQueue::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

std::size_t InputQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace kelu::host
