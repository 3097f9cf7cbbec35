// A viewer window driven the way a user would: real windows and messages under Wine, input
// through SendInput, and what the window shows read back from the screen with GDI.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "render/png_file_win.h"
#include "render/viewer_window_win.h"
#include "support/desktop_input_win.h"

namespace kelu::test {

struct KeyEvent {
    unsigned short code;
    unsigned short scan;
    bool down;
    bool extended;
    bool unicode;
    bool operator==(const KeyEvent&) const = default;
};

struct MouseEvent {
    int x;
    int y;
    int button;
    bool down;
    int wheel;
    bool operator==(const MouseEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const KeyEvent& k) {
    return os << "{0x" << std::hex << k.code << " scan 0x" << k.scan << std::dec
              << (k.down ? " down" : " up") << (k.extended ? " ext" : "")
              << (k.unicode ? " unicode" : "") << "}";
}
inline std::ostream& operator<<(std::ostream& os, const MouseEvent& m) {
    return os << "{" << m.x << "," << m.y << " b" << m.button << (m.down ? " down" : "")
              << " wheel " << m.wheel << "}";
}

// BGRA picture of four coloured quadrants.
inline constexpr COLORREF kTopLeft = RGB(220, 40, 40);
inline constexpr COLORREF kTopRight = RGB(40, 200, 60);
inline constexpr COLORREF kBottomLeft = RGB(40, 80, 220);
inline constexpr COLORREF kBottomRight = RGB(230, 200, 30);

inline media::DecodedFrame quadrant_picture(std::uint32_t w, std::uint32_t h) {
    media::DecodedFrame f;
    f.width = w;
    f.height = h;
    f.stride = static_cast<std::int32_t>(w * 4);
    f.pixels.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const COLORREF c = y < h / 2 ? (x < w / 2 ? kTopLeft : kTopRight)
                                         : (x < w / 2 ? kBottomLeft : kBottomRight);
            std::uint8_t* p = &f.pixels[(std::size_t{y} * w + x) * 4];
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
            p[3] = 255;
        }
    }
    return f;
}

// What the screen shows in a window's client area.
struct ClientCapture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB
    COLORREF at(int x, int y) const {
        const std::uint32_t p = pixels[std::size_t(y) * width + x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
};

inline ClientCapture capture_client(HWND w) {
    ClientCapture cap;
    RECT rc{};
    GetClientRect(w, &rc);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    cap.width = rc.right;
    cap.height = rc.bottom;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = cap.width;
    bi.bmiHeader.biHeight = -cap.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, cap.width, cap.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const auto* src = static_cast<const std::uint32_t*>(bits);
    cap.pixels.assign(src, src + std::size_t(cap.width) * cap.height);
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return cap;
}

// With KELU_VIEWER_SHOTS set (a Windows folder), saves what a window's client area shows as
// a PNG there, for a person to look at.
inline void save_for_review(HWND w, const char* name) {
    const char* dir = getenv("KELU_VIEWER_SHOTS");
    if (dir == nullptr) return;
    const ClientCapture cap = capture_client(w);
    std::vector<std::uint8_t> bgra(cap.pixels.size() * 4);
    for (std::size_t i = 0; i < cap.pixels.size(); ++i) {
        std::memcpy(&bgra[i * 4], &cap.pixels[i], 4);
        bgra[i * 4 + 3] = 255;
    }
    // A picture for people to look at; the tests never depend on it being written.
    static_cast<void>(render::write_png_file(std::string(dir) + "\\" + name + ".png", cap.width,
                                             cap.height, 0, bgra));
}

inline std::string colour_text(COLORREF c) {
    return "RGB(" + std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
           std::to_string(GetBValue(c)) + ")";
}

// Records every callback of a viewer.
struct Recorder {
    std::vector<KeyEvent> keys;
    std::vector<MouseEvent> mice;
    std::vector<render::ViewerAction> actions;
    int releases = 0;
    int pastes = 0;

    void wire(render::ViewerWindow& v) {
        v.set_key_callback([this](unsigned short c, unsigned short s, bool d, bool e, bool u) {
            keys.push_back({c, s, d, e, u});
        });
        v.set_mouse_callback([this](int x, int y, int b, bool d, int w) {
            mice.push_back({x, y, b, d, w});
        });
        v.set_release_keys_callback([this] { ++releases; });
        v.set_paste_callback([this] { ++pastes; });
        v.set_action_callback([this](render::ViewerAction a) { actions.push_back(a); });
    }
    void clear() {
        keys.clear();
        mice.clear();
        actions.clear();
        releases = 0;
        pastes = 0;
    }
};

// Pumps the viewer's messages for a while.
inline void pump_for(render::ViewerWindow& v, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        v.pump_messages();
        Sleep(5);
    }
    v.pump_messages();
}

// Pumps until `done` holds or the time is up; returns `done`().
inline bool pump_until(render::ViewerWindow& v, const std::function<bool()>& done,
                       int timeout_ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
        v.pump_messages();
        Sleep(5);
    }
    return done();
}

// Waits on another thread for a pop-up menu of this process to appear, hands it to `on_open`
// and then closes it with Escape. Join before checking `seen`.
class MenuWatcher {
public:
    explicit MenuWatcher(std::function<void(HWND)> on_open = {})
        : thread_([this, on_open] {
              for (int i = 0; i < 600 && !seen; ++i) {
                  HWND m = FindWindowW(L"#32768", nullptr);
                  if (m != nullptr && IsWindowVisible(m)) {
                      if (on_open) on_open(m);
                      seen = true;
                      send_key(VK_ESCAPE, true);
                      send_key(VK_ESCAPE, false);
                      break;
                  }
                  Sleep(5);
              }
          }) {}
    ~MenuWatcher() {
        if (thread_.joinable()) thread_.join();
    }
    void join() { thread_.join(); }
    std::atomic<bool> seen{false};

private:
    std::thread thread_;
};

}  // namespace kelu::test
