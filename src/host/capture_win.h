// GDI grab of the whole virtual screen into a DIB section that lives as long as the process.
#pragma once

#include <windows.h>

#include <string>

#include "media/picture.h"

namespace kelu::host {

using media::ScreenFrame;

class ScreenCapturer {
public:
    ScreenCapturer() = default;
    ~ScreenCapturer() { release(); }
    ScreenCapturer(const ScreenCapturer&) = delete;
    ScreenCapturer& operator=(const ScreenCapturer&) = delete;

    // Sets up the contexts and the DIB section for the current virtual screen.
    [[nodiscard]] bool init();
    // Copies the screen into `out`; its pixel buffer is reused when the size is unchanged.
    [[nodiscard]] bool grab(ScreenFrame& out);
    void release();
    // Why the last init() or grab() failed, in words ("BitBlt failed: Access is denied. (5)").
    const std::string& failure() const { return failure_; }

    bool initialised() const { return bits_ != nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    int origin_x() const { return origin_x_; }
    int origin_y() const { return origin_y_; }

private:
    int width_ = 0;
    int height_ = 0;
    int origin_x_ = 0;
    int origin_y_ = 0;
    HDC screen_dc_ = nullptr;
    HDC memory_dc_ = nullptr;
    HBITMAP dib_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    void* bits_ = nullptr;
    std::string failure_;

    // Records why, with the system's last error for `call`; returns false.
    bool fail(const char* call);
};

// The one capturer of the process; not locked: only the video thread grabs (a grab handed to
// another thread carries the geometry with it).
ScreenCapturer& screen_capturer();

}  // namespace kelu::host
