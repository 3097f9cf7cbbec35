/*
 * Keeps a list of transfers behind one mutex: writers change single records by id, and readers
 * take a whole copy. Each change that takes effect raises the version under the same lock, so a
 * reader can compare numbers before it pays for a snapshot. A transfer must be added before
 * updates to it count, because unknown ids are passed over silently.
 */
#include "files/transfer_board.h"

namespace kelu::files {

namespace {
// The speed is measured over windows this long and smoothed across them.
constexpr auto kSpeedWindow = std::chrono::milliseconds(1000);
bool moving(EntryState s) { return s == EntryState::Waiting || s == EntryState::Moving; }
}  // namespace

std::uint64_t TransferView::total_size() const {
    std::uint64_t sum = 0;
    for (const EntryView& e : entries) sum += e.size;
    return sum;
}

std::uint64_t TransferView::total_done() const {
    std::uint64_t sum = 0;
    for (const EntryView& e : entries) sum += e.state == EntryState::Done ? e.size : e.done;
    return sum;
}

std::optional<double> TransferView::seconds_left() const {
    if (finished || bytes_per_second <= 0) return std::nullopt;
    // The totals are compared before subtracting, since they are unsigned. With 10 MB in total, 4
    // MB done and 2 MB a second, the answer is 3.0.
    const std::uint64_t size = total_size();
    const std::uint64_t done = total_done();
    return done >= size ? 0.0 : static_cast<double>(size - done) / bytes_per_second;
}

std::vector<TransferView> TransferBoard::snapshot() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

std::uint64_t TransferBoard::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

bool TransferBoard::any_active() const {
    std::lock_guard lock(mutex_);
    for (const TransferView& t : transfers_)
        if (!t.finished) return true;
    return false;
}

// The caller must hold mutex_, and the pointer is good only until add() grows the vector.
TransferView* TransferBoard::find(std::uint32_t id) {
    for (TransferView& t : transfers_)
        if (t.id == id) return &t;
    return nullptr;
}

void TransferBoard::add(TransferView transfer) {
    std::lock_guard lock(mutex_);
    transfers_.push_back(std::move(transfer));
    // count_bytes() uses one index for both vectors, so they must grow together under the lock.
    speeds_.emplace_back();
    ++version_;
}

void TransferBoard::set_entry(std::uint32_t id, std::size_t entry, EntryState state,
                              std::uint64_t done, const std::string& error) {
    std::lock_guard lock(mutex_);
    TransferView* t = find(id);
    if (!t || entry >= t->entries.size()) return;
    EntryView& e = t->entries[entry];
    e.state = state;
    if (done > e.done) e.done = done;
    if (!error.empty()) e.error = error;
    ++version_;
}

void TransferBoard::set_error(std::uint32_t id, const std::string& error) {
    std::lock_guard lock(mutex_);
    if (TransferView* t = find(id)) {
        t->error = error;
        ++version_;
    }
}

void TransferBoard::settle(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    TransferView* t = find(id);
    if (!t || t->finished) return;
    for (const EntryView& e : t->entries)
        if (moving(e.state)) return;
    // Reached at once for a transfer without entries. Zeroing the speed also makes seconds_left()
    // unknown.
    t->finished = true;
    t->bytes_per_second = 0;
    ++version_;
}

void TransferBoard::count_bytes(std::uint32_t id, std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < transfers_.size(); ++i) {
        if (transfers_[i].id != id) continue;
        Speed& s = speeds_[i];
        if (s.window_start == Clock::time_point{}) s.window_start = now;
        s.window_bytes += bytes;
        const auto elapsed = now - s.window_start;
        if (elapsed >= kSpeedWindow) {
            const double seconds = std::chrono::duration<double>(elapsed).count();
            const double rate = static_cast<double>(s.window_bytes) / seconds;
            double& shown = transfers_[i].bytes_per_second;
            // The first rate is shown as it is, later ones are averaged in: 2,000,000 followed by
            // a window at 1,000,000 shows 1,500,000.
            shown = shown <= 0 ? rate : shown * 0.5 + rate * 0.5;
            s.window_start = now;
            s.window_bytes = 0;
            ++version_;
        }
        return;
    }
}

}  // namespace kelu::files
