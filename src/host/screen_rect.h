// A rectangle of screen or frame pixels: what changed, where a region frame goes.
#pragma once

namespace kelu::host {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace kelu::host
