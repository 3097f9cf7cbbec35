/*
 * Held keys live in three parallel tables indexed by key code, which a later listing walks to find
 * what is still down. Separate stateless functions build a key's flags byte, map a viewer point
 * onto the remote picture and choose the protocol record for a mouse report.
 */
#include "client/input_tracking.h"

#include <algorithm>

#include "protocol/messages.h"

namespace kelu::client {

std::uint8_t key_event_flags(std::uint16_t scan, bool extended, bool unicode) {
    return static_cast<std::uint8_t>((extended ? protocol::kKeyFlagExtended : 0) |
                                     (scan != 0 ? protocol::kKeyFlagScanCode : 0) |
                                     (unicode ? protocol::kKeyFlagUnicode : 0));
}

void KeyTracker::record(std::uint16_t code, std::uint16_t scan, bool down, bool unicode,
                        std::uint8_t flags) {
    // The bound also keeps the index inside the 256-entry tables.
    if (unicode || code >= 256) return;
    pressed_[code] = down;
    // A repeated press overwrites the stored flags and scan code with the latest ones.
    flags_[code] = down ? flags : 0;
    scans_[code] = down ? scan : 0;
}

std::vector<KeyTracker::HeldKey> KeyTracker::held() const {
    std::vector<HeldKey> keys;
    for (std::uint16_t code = 0; code < 256; ++code) {
        if (pressed_[code]) keys.push_back({code, flags_[code], scans_[code]});
    }
    return keys;
}

void KeyTracker::clear() {
    pressed_.fill(false);
    flags_.fill(0);
    scans_.fill(0);
}

RemotePoint scale_by_client_area(int x, int y, int client_width, int client_height,
                                 int picture_width, int picture_height) {
    if (client_width <= 0 || client_height <= 0 || picture_width <= 0 || picture_height <= 0) {
        return {x, y};
    }
    // Widened before multiplying so the product cannot overflow an int. With a client 1000 wide
    // and a picture 1920 wide, x = 500 gives 960, while x = 1000 gives 1920 and is clamped to
    // 1919.
    const std::int64_t sx = std::int64_t{x} * picture_width / client_width;
    const std::int64_t sy = std::int64_t{y} * picture_height / client_height;
    return {static_cast<int>(std::clamp<std::int64_t>(sx, 0, picture_width - 1)),
            static_cast<int>(std::clamp<std::int64_t>(sy, 0, picture_height - 1))};
}

protocol::Bytes mouse_event_record(RemotePoint at, int button, bool down, int wheel) {
    // The wheel takes precedence over button and move, and its record leaves out the point.
    if (wheel != 0) return protocol::build_wheel(wheel);
    if (button < 0) return protocol::build_mouse_move(at.x, at.y);
    return protocol::build_mouse_button(at.x, at.y, static_cast<std::uint8_t>(button), down);
}

}  // namespace kelu::client
