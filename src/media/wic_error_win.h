// Failure reports of the codecs: the step that failed and its HRESULT, throttled because the
// encoder and decoder run once per frame.
#pragma once

#include <windows.h>

#include "log/log.h"

namespace kelu::media {

// True when `hr` is a failure; then logs "<what> failed at <step>: HRESULT 0x........" at Warn
// under "media" (1st to 5th, then every 200th occurrence of `throttle`).
bool wic_failed(HRESULT hr, const char* what, const char* step, log::LogThrottle& throttle);

}  // namespace kelu::media
