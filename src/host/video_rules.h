// The arithmetic of frame production: pacing between frames.
#pragma once

namespace kelu::host {

// Smoothed production time above which adaptive pacing stretches the interval.
inline constexpr double kSlowFrameMs = 45.0;
// The stretched interval never asks for more than this (about 30 frames per second).
inline constexpr int kAdaptiveCapMs = 33;

// The interval to aim for after a frame that took `elapsed_ms`. With `adaptive` the smoothed
// time `avg_ms` (0: no sample yet) is updated, and a slow host gets a longer interval; without
// it `avg_ms` is left alone.
int paced_interval_ms(int elapsed_ms, int target_ms, bool adaptive, double& avg_ms);

}  // namespace kelu::host
