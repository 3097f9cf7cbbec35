// What the transfers window shows: every transfer of a session, each file with its size, what
// has moved, its speed and its state. The file stream's thread writes it, the window reads a
// copy whenever version() has moved on. Portable and thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kelu::files {

enum class Direction : std::uint8_t { Send, Receive };

enum class EntryState : std::uint8_t {
    Waiting,    // offered, not yet answered or not yet started
    Moving,
    Done,       // arrived whole and its SHA-256 matched
    Declined,   // the other side refused it; `error` says why
    Failed,     // an error ended it; `error` says why
    Cancelled,
};

struct EntryView {
    std::string name;  // the relative path, '/' between folders
    std::uint64_t size = 0;
    std::uint64_t done = 0;  // bytes confirmed by the receiving side
    EntryState state = EntryState::Waiting;
    std::string error;
    bool folder = false;
};

struct TransferView {
    std::uint32_t id = 0;
    Direction direction = Direction::Send;
    std::vector<EntryView> entries;
    std::string folder;  // a receiving transfer: the local folder the files land in
    std::string error;   // a transfer-wide error in words, empty when none
    double bytes_per_second = 0;  // smoothed over the last seconds; 0 when nothing moves
    bool finished = false;        // no entry can move any more

    std::uint64_t total_size() const;
    std::uint64_t total_done() const;
    // Seconds left at the current speed; nullopt when unknown (nothing moves).
    std::optional<double> seconds_left() const;
};

class TransferBoard {
public:
    using Clock = std::chrono::steady_clock;

    // A copy of every transfer, oldest first.
    std::vector<TransferView> snapshot() const;
    // Moves on with every change.
    std::uint64_t version() const;
    bool any_active() const;

    // --- written by the transfer engine ---
    void add(TransferView transfer);
    // Updates an entry; `done` only ever grows. Unknown ids or entries are ignored.
    void set_entry(std::uint32_t id, std::size_t entry, EntryState state, std::uint64_t done,
                   const std::string& error = {});
    void set_error(std::uint32_t id, const std::string& error);
    // Marks the transfer finished when no entry is Waiting or Moving any more.
    void settle(std::uint32_t id);
    // Counts `bytes` towards the transfer's speed at `now`.
    void count_bytes(std::uint32_t id, std::uint64_t bytes, Clock::time_point now);

private:
    struct Speed {
        Clock::time_point window_start{};
        std::uint64_t window_bytes = 0;
    };
    TransferView* find(std::uint32_t id);

    mutable std::mutex mutex_;
    std::vector<TransferView> transfers_;
    std::vector<Speed> speeds_;  // beside transfers_
    std::uint64_t version_ = 0;
};

}  // namespace kelu::files
