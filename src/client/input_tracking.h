// The client's bookkeeping for input it forwards: which keys the host believes are down, and
// the mapping of viewer coordinates onto the remote screen when the point misses the picture.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "protocol/bytes.h"

namespace kelu::client {

// Flags byte of a key event: extended 0x01, scan code given 0x02, Unicode character 0x04.
std::uint8_t key_event_flags(std::uint16_t scan, bool extended, bool unicode);

// Keys sent as pressed and not yet released, by virtual-key code, with the flags and scan code
// they were pressed with, so that a release can be sent in the same form.
class KeyTracker {
public:
    struct HeldKey {
        std::uint16_t code = 0;
        std::uint8_t flags = 0;
        std::uint16_t scan = 0;
        bool operator==(const HeldKey&) const = default;
    };

    // Records a key event that was sent. Unicode characters and codes above 255 are not keys
    // the host holds down, so they are not tracked.
    void record(std::uint16_t code, std::uint16_t scan, bool down, bool unicode,
                std::uint8_t flags);
    // Held keys in ascending code order.
    std::vector<HeldKey> held() const;
    void clear();

private:
    // A key pressed with flags 0 (no scan code, not extended) is still held, so "pressed" is
    // kept apart from the flags byte.
    std::array<bool, 256> pressed_{};
    std::array<std::uint8_t, 256> flags_{};
    std::array<std::uint16_t, 256> scans_{};
};

struct RemotePoint {
    int x = 0;
    int y = 0;
    bool operator==(const RemotePoint&) const = default;
};

// A viewer point outside the drawn picture, scaled by the whole client area onto the remote
// picture and clamped to it; unchanged when either size is unknown.
RemotePoint scale_by_client_area(int x, int y, int client_width, int client_height,
                                 int picture_width, int picture_height);

// The one input record for a viewer mouse report: wheel (kind 3) when `wheel` is non-zero,
// else a move (kind 1) for button < 0, else a button (kind 2).
protocol::Bytes mouse_event_record(RemotePoint at, int button, bool down, int wheel);

// Drops a plain move to the position the last move already reported.
class MoveFilter {
public:
    bool is_repeat(RemotePoint at) const { return at.x == last_x_ && at.y == last_y_; }
    void sent(RemotePoint at) {
        last_x_ = at.x;
        last_y_ = at.y;
    }
    void reset() { last_x_ = last_y_ = -1; }

private:
    int last_x_ = -1;
    int last_y_ = -1;
};

}  // namespace kelu::client
