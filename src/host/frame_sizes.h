// Sizes the video side publishes after every grab and the input side reads to map pointer
// positions: the captured area and the frame as sent. Process-wide; 0 until the first grab.
#pragma once

namespace kelu::host {

struct FrameSizes {
    int capture_width = 0;
    int capture_height = 0;
    int frame_width = 0;
    int frame_height = 0;
    bool operator==(const FrameSizes&) const = default;
};

void publish_frame_sizes(const FrameSizes& sizes);
FrameSizes published_frame_sizes();

}  // namespace kelu::host
