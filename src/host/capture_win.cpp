/*
 * Copies the whole desktop into a caller's frame by way of a bitmap whose memory the process can
 * read directly. init() has to succeed before grab(): it measures the desktop once and builds the
 * device contexts and bitmap that each grab then reuses. The bitmap's address doubles as the sign
 * that set-up is complete, and release() clears it with the handles. Failures leave their cause in
 * one shared string, which the next success empties.
 */
#include "host/capture_win.h"

#include <cstring>

#include "platform/system_error_win.h"

namespace kelu::host {

bool ScreenCapturer::fail(const char* call) {
    // Read first, because later calls on this thread may overwrite the last error.
    const DWORD code = GetLastError();
    failure_ = std::string(call) + " failed";
    if (code != 0) failure_ += ": " + platform::system_error_text(code);
    return false;
}

bool ScreenCapturer::init() {
    if (initialised()) return true;  // the geometry is kept for the life of the process
    // The origin is negative when a monitor lies left of or above the primary one, for example x =
    // -1920; grab() passes it on as the source corner.
    int x = GetSystemMetrics(SM_XVIRTUALSCREEN);
    int y = GetSystemMetrics(SM_YVIRTUALSCREEN);
    int w = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    int h = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    if (w <= 0 || h <= 0) {
        // Fallback to the primary monitor, whose top left corner is 0,0 by definition.
        x = 0;
        y = 0;
        w = GetSystemMetrics(SM_CXSCREEN);
        h = GetSystemMetrics(SM_CYSCREEN);
        if (w <= 0 || h <= 0) {
            failure_ = "the screen has no size";
            return false;
        }
    }
    release();  // drop what a failed earlier attempt may have left
    screen_dc_ = GetDC(nullptr);
    if (screen_dc_ == nullptr) return fail("GetDC");
    memory_dc_ = CreateCompatibleDC(screen_dc_);
    if (memory_dc_ == nullptr) {
        // fail() goes before release(), whose own GDI calls could replace the error code.
        fail("CreateCompatibleDC");
        release();
        return false;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row takes exactly w * 4 bytes with no padding, which grab() relies on for its
    // stride and its single memcpy.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dib_ = CreateDIBSection(memory_dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (dib_ == nullptr || bits == nullptr) {
        fail("CreateDIBSection");
        release();
        return false;
    }
    // The bitmap that was selected before is kept, since release() must put it back before the DIB
    // can be deleted.
    previous_ = SelectObject(memory_dc_, dib_);
    // Set only once nothing can fail any more: from here initialised() is true and later init()
    // calls return early.
    bits_ = bits;
    origin_x_ = x;
    origin_y_ = y;
    width_ = w;
    height_ = h;
    failure_.clear();
    return true;
}

bool ScreenCapturer::grab(ScreenFrame& out) {
    if (screen_dc_ == nullptr || memory_dc_ == nullptr || bits_ == nullptr) {
        failure_ = "the capture is not set up";
        return false;
    }
    // SRCCOPY alone: layered windows and the pointer stay out of the picture.
    if (!BitBlt(memory_dc_, 0, 0, width_, height_, screen_dc_, origin_x_, origin_y_, SRCCOPY)) {
        return fail("BitBlt");
    }
    failure_.clear();
    GdiFlush();  // the DIB bits are read directly below
    out.width = static_cast<std::uint32_t>(width_);
    out.height = static_cast<std::uint32_t>(height_);
    out.stride = out.width * 4;
    // Widened before multiplying, so the product is not cut to 32 bits where size_t is larger. A
    // 1920 x 1080 screen gives a stride of 7680 and 8294400 bytes.
    const std::size_t size = std::size_t{out.stride} * out.height;
    if (out.pixels.size() != size) out.pixels.resize(size);
    std::memcpy(out.pixels.data(), bits_, size);
    return true;
}

// The order matters: a bitmap still selected into a context cannot be deleted, so the old one goes
// back first. Handles are nulled afterwards, which makes a repeated call harmless, and each check
// copes with a half-finished init().
void ScreenCapturer::release() {
    if (memory_dc_ != nullptr && previous_ != nullptr) SelectObject(memory_dc_, previous_);
    if (dib_ != nullptr) DeleteObject(dib_);
    if (memory_dc_ != nullptr) DeleteDC(memory_dc_);
    if (screen_dc_ != nullptr) ReleaseDC(nullptr, screen_dc_);
    previous_ = nullptr;
    dib_ = nullptr;
    memory_dc_ = nullptr;
    screen_dc_ = nullptr;
    bits_ = nullptr;
}

ScreenCapturer& screen_capturer() {
    static ScreenCapturer capturer;
    return capturer;
}

}  // namespace kelu::host
