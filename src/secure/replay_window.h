// The receiver's record of datagram counters: the highest counter that opened and the 2048
// counters up to it. A counter already seen or left of the window is refused; only a datagram
// that opened is recorded, so forged datagrams cannot move the window.
#pragma once

#include <bitset>
#include <cstdint>

namespace kelu::secure {

inline constexpr std::uint64_t kReplayWindowSize = 2048;

class ReplayWindow {
public:
    // True when `counter` may still be new: right of the highest seen, or inside the window and
    // not seen yet.
    bool may_accept(std::uint64_t counter) const;
    // Records a counter whose datagram opened; call only after may_accept(counter).
    void accept(std::uint64_t counter);

private:
    bool any_ = false;
    std::uint64_t highest_ = 0;
    std::bitset<kReplayWindowSize> seen_;  // bit counter % 2048, for counters in the window
};

}  // namespace kelu::secure
