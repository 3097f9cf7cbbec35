#include "host/video_rules.h"

#include <algorithm>
#include <cstdlib>

namespace kelu::host {

int paced_interval_ms(int elapsed_ms, int target_ms, bool adaptive, double& avg_ms) {
    if (!adaptive) return target_ms;
    avg_ms = avg_ms <= 0 ? elapsed_ms : elapsed_ms * 0.1 + avg_ms * 0.9;
    if (avg_ms > kSlowFrameMs) {
        const int stretched = std::min(static_cast<int>(avg_ms * 1.1), kAdaptiveCapMs);
        target_ms = std::max(target_ms, stretched);
    }
    return target_ms;
}

Point region_seed(int hint_x, int hint_y, int trigger_x, int trigger_y) {
    if (hint_x >= 0 && hint_y >= 0) {
        const long long dx = hint_x - trigger_x;
        const long long dy = hint_y - trigger_y;
        if (dx * dx + dy * dy <= 56 * 56) return {hint_x, hint_y};
    }
    return {trigger_x, trigger_y};
}

Rect clamp_region(const Rect& r, int frame_w, int frame_h) {
    Rect out;
    out.x = std::max(0, std::min(r.x, frame_w - 1));
    out.y = std::max(0, std::min(r.y, frame_h - 1));
    out.w = std::max(1, std::min(r.w, frame_w - out.x));
    out.h = std::max(1, std::min(r.h, frame_h - out.y));
    return out;
}

bool repeats_last_region(const Rect& last, const Rect& r) {
    if (last.w <= 0 || last.h <= 0) return false;
    return std::abs(last.x - r.x) <= 4 && std::abs(last.y - r.y) <= 4 &&
           std::abs(last.w - r.w) <= 4 && std::abs(last.h - r.h) <= 4;
}

}  // namespace kelu::host
