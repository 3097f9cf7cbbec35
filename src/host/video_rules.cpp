/*
 * Sets the frame interval from a running average in which each new sample weighs a tenth.
 */
#include "host/video_rules.h"

#include <algorithm>
#include <cstdlib>

namespace kelu::host {

int paced_interval_ms(int elapsed_ms, int target_ms, bool adaptive, double& avg_ms) {
    if (!adaptive) return target_ms;
    avg_ms = avg_ms <= 0 ? elapsed_ms : elapsed_ms * 0.1 + avg_ms * 0.9;
    if (avg_ms > kSlowFrameMs) {
        const int stretched = std::min(static_cast<int>(avg_ms * 1.1), kAdaptiveCapMs);
        // A 16 ms target rises to 33, but one of 50 stays.
        target_ms = std::max(target_ms, stretched);
    }
    return target_ms;
}

}  // namespace kelu::host
