#include "host/frame_sizes.h"

#include <atomic>

namespace kelu::host {

namespace {
// Each value on its own: a reader may see one grab's capture size with the next grab's
// frame size, which only happens while the screen size changes.
std::atomic<int> capture_width{0};
std::atomic<int> capture_height{0};
std::atomic<int> frame_width{0};
std::atomic<int> frame_height{0};
}  // namespace

void publish_frame_sizes(const FrameSizes& sizes) {
    capture_width = sizes.capture_width;
    capture_height = sizes.capture_height;
    frame_width = sizes.frame_width;
    frame_height = sizes.frame_height;
}

FrameSizes published_frame_sizes() {
    return {capture_width.load(), capture_height.load(), frame_width.load(), frame_height.load()};
}

}  // namespace kelu::host
