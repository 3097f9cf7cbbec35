// What a viewer's "StreamSettings" message asks of the host's video: width limit, JPEG
// quality, frame interval and adaptive pacing.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/bytes.h"

namespace kelu::host {

struct ViewerStreamSettings {
    std::uint32_t max_width = 0;
    int jpeg_quality = 0;
    int frame_ms = 0;
    bool adaptive_fps = false;
    bool regions = false;  // the client takes LAN regions and reports what arrived
    bool operator==(const ViewerStreamSettings&) const = default;
};

// Nothing for a payload shorter than 4 bytes. Otherwise the preset's values with a non-zero
// width or quality in their place, the viewer's own width (with all 8 bytes, the automatic
// resolution flag and at least 640 pixels) as a further limit, and 0 meaning 1280.
std::optional<ViewerStreamSettings> parse_stream_settings(protocol::ByteView payload);

}  // namespace kelu::host
