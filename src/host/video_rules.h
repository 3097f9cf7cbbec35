// The arithmetic of frame production: pacing between frames and the choice, clamping and
// repetition rule of the region around the pointer.
#pragma once

#include "host/region_finder.h"

namespace kelu::host {

// Smoothed production time above which adaptive pacing stretches the interval.
inline constexpr double kSlowFrameMs = 45.0;
// The stretched interval never asks for more than this (about 30 frames per second).
inline constexpr int kAdaptiveCapMs = 33;

// The interval to aim for after a frame that took `elapsed_ms`. With `adaptive` the smoothed
// time `avg_ms` (0: no sample yet) is updated, and a slow host gets a longer interval; without
// it `avg_ms` is left alone.
int paced_interval_ms(int elapsed_ms, int target_ms, bool adaptive, double& avg_ms);

// The pointer hint seeds the search when it lies within 56 pixels of the trigger point.
Point region_seed(int hint_x, int hint_y, int trigger_x, int trigger_y);

// The rectangle moved and cut into a W x H frame; at least one pixel each way.
Rect clamp_region(const Rect& r, int frame_w, int frame_h);

// True when `r` is within 4 pixels of `last` in each of x, y, w and h and `last` is set:
// such a region is not sent again.
bool repeats_last_region(const Rect& last, const Rect& r);

}  // namespace kelu::host
