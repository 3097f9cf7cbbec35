/*
 * Turns a StreamSettings payload into the values the host's video works with, by resolving the
 * message's profile and then applying the viewer's own width as a further limit.
 */
#include "host/stream_settings.h"

#include <algorithm>

#include "protocol/messages.h"

namespace kelu::host {

std::optional<ViewerStreamSettings> parse_stream_settings(protocol::ByteView payload) {
    if (payload.size() < 4) return std::nullopt;
    const auto message = protocol::read_stream_settings(payload);
    if (!message) return std::nullopt;
    const protocol::StreamProfile profile = protocol::resolve_stream_profile(*message);
    ViewerStreamSettings out;
    // A negative width must become 0 before the cast, or it would turn into a huge unsigned limit.
    out.max_width = static_cast<std::uint32_t>(std::max(profile.max_width, 0));
    out.jpeg_quality = profile.jpeg_quality;
    out.frame_ms = profile.frame_ms;
    out.adaptive_fps = (message->flags & protocol::kStreamFlagAdaptiveFps) != 0;
    out.regions = (message->flags & protocol::kStreamFlagRegions) != 0;
    const std::uint16_t viewer = protocol::requested_viewer_width(*message);
    if (viewer != 0) out.max_width = std::min<std::uint32_t>(out.max_width, viewer);
    // Comes last, so the result never carries a width of 0.
    if (out.max_width == 0) out.max_width = 1280;
    return out;
}

}  // namespace kelu::host
