/*
 * Paints a known pattern in a real window, grabs the screen and looks for the pattern at the
 * window's place. The window procedure paints with the same function that the comparison uses, so
 * both sides agree on the colours. It needs a visible desktop, and the window's messages have to
 * be pumped between grabs. The test then checks that the frame's buffer is reused and that
 * grabbing fails after release().
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "host/capture_win.h"
#include "support/desktop_window_win.h"

using kelu::host::ScreenCapturer;
using kelu::media::ScreenFrame;

namespace {

constexpr int kW = 256;
constexpr int kH = 96;

// Blue is x and green is 2y + 1, so within 256 by 96 no two pixels share a colour and a shifted or
// mirrored grab does not match. For x = 3, y = 5: blue 3, green 11, red (3 ^ 5) * 3 = 18, giving
// 0x120B03.
std::uint32_t pattern(int x, int y) {
    const std::uint32_t b = std::uint32_t(x) & 0xFF;
    const std::uint32_t g = std::uint32_t(y * 2 + 1) & 0xFF;
    const std::uint32_t r = std::uint32_t((x ^ y) * 3) & 0xFF;
    return b | (g << 8) | (r << 16);
}

LRESULT CALLBACK paint_pattern(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        static std::uint32_t bits[kW * kH];
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) bits[y * kW + x] = pattern(x, y);
        }
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = kW;
        // A negative height makes the bitmap top-down, so row 0 of bits is the top row of the
        // window.
        info.bmiHeader.biHeight = -kH;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, 0, kH, bits, &info, DIB_RGB_COLORS);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// Pixels of the pattern window found at its place in the grab.
int matching_pixels(const ScreenFrame& f, int left, int top) {
    int good = 0;
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const int sx = left + x, sy = top + y;
            if (sx < 0 || sy < 0 || sx >= int(f.width) || sy >= int(f.height)) continue;
            const std::uint8_t* p = &f.pixels[std::size_t(sy) * f.stride + std::size_t(sx) * 4];
            const std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16);
            good += v == pattern(x, y);
        }
    }
    return good;
}

}  // namespace

TEST(ScreenCapture, GrabsWhatAWindowPainted) {
    ScreenCapturer capturer;
    ASSERT_TRUE(capturer.init());
    EXPECT_EQ(capturer.width(), GetSystemMetrics(SM_CXVIRTUALSCREEN));
    EXPECT_EQ(capturer.height(), GetSystemMetrics(SM_CYVIRTUALSCREEN));
    EXPECT_EQ(capturer.origin_x(), GetSystemMetrics(SM_XVIRTUALSCREEN));

    WNDCLASSW wc{};
    wc.lpfnWndProc = paint_pattern;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KeluCaptureTestPattern";
    RegisterClassW(&wc);
    // WS_POPUP gives a window without a frame, so the rectangle from GetWindowRect is the painted
    // area itself; topmost keeps ordinary windows from covering it.
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"pattern", WS_POPUP, 120, 90, kW,
                                kH, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    RECT rc{};
    GetWindowRect(hwnd, &rc);
    // Turns screen into frame coordinates. The virtual screen's origin is negative when a monitor
    // lies left of or above the primary one.
    const int left = rc.left - capturer.origin_x();
    const int top = rc.top - capturer.origin_y();

    ScreenFrame frame;
    int best = 0;
    // The window manager shows the window asynchronously: give it a bounded while.
    for (int attempt = 0; attempt < 50 && best < kW * kH; ++attempt) {
        kelu::test::pump_own_messages(std::chrono::milliseconds(50));
        InvalidateRect(hwnd, nullptr, FALSE);
        UpdateWindow(hwnd);
        // GDI may batch drawing calls; flushing them puts the pattern out before the grab.
        GdiFlush();
        ASSERT_TRUE(capturer.grab(frame));
        best = std::max(best, matching_pixels(frame, left, top));
    }
    EXPECT_EQ(frame.width, std::uint32_t(capturer.width()));
    EXPECT_EQ(frame.stride, frame.width * 4);
    EXPECT_EQ(frame.pixels.size(), std::size_t{frame.stride} * frame.height);
    EXPECT_EQ(best, kW * kH);

    // A second grab reuses the buffer.
    const std::uint8_t* buffer = frame.pixels.data();
    ASSERT_TRUE(capturer.grab(frame));
    EXPECT_EQ(frame.pixels.data(), buffer);
    DestroyWindow(hwnd);

    capturer.release();
    EXPECT_FALSE(capturer.grab(frame));
}
