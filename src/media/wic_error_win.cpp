/*
 * Turns an HRESULT into a yes-or-no answer for the caller's early return, logging failures on the
 * way.
 */
#include "media/wic_error_win.h"

#include <cstdio>
#include <string>

namespace kelu::media {

bool wic_failed(HRESULT hr, const char* what, const char* step, log::LogThrottle& throttle) {
    if (SUCCEEDED(hr)) return false;
    // The throttle silences only the message; the caller still gets true.
    if (throttle.next() != 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        log::log_message(log::LogLevel::Warn, "media",
                         std::string(what) + " failed at " + step + ": HRESULT " + code);
    }
    return true;
}

}  // namespace kelu::media
