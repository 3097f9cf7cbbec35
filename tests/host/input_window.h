// A top-level window of the test, on a thread with its own message loop, that records the
// mouse and keyboard messages it receives.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelu::host_test {

// Input reaches the window's own thread, where the window procedure appends one record per message
// to a shared list. The test's thread reads that list through snapshots and can poll it until a
// condition holds. A mutex guards the list, and an atomic flag holds the constructor back until
// the window exists. Requests that must run on the window's thread, such as taking focus or
// closing, are posted to it as messages.
struct InputMessage {
    UINT message;
    WPARAM wparam;
    POINT point;     // client coordinates for mouse messages
    bool ctrl_down;  // Ctrl held while the message was handled
};

class InputWindow {
public:
    InputWindow(int x, int y, int w, int h) : rect_{x, y, x + w, y + h} {
        // Started in the body, not the initializer list: mutex_ and messages_ are declared after
        // thread_, and the new thread may use them at once.
        thread_ = std::thread([this] { loop(); });
        while (!ready_) Sleep(5);
    }
    ~InputWindow() {
        // Only the creating thread may destroy a window, so the close is posted; WM_DESTROY then
        // posts the quit that ends loop() and lets join() return.
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND handle() const { return window_; }
    RECT rect() const { return rect_; }

    std::vector<InputMessage> messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
    }
    std::size_t count(const std::function<bool(const InputMessage&)>& match) {
        std::size_t n = 0;
        // Walks a copy, so match runs without the lock held and may call messages() itself.
        for (const auto& m : messages()) n += match(m);
        return n;
    }
    // The characters typed into the window.
    std::wstring typed() {
        std::wstring out;
        for (const auto& m : messages())
            if (m.message == WM_CHAR) out += static_cast<wchar_t>(m.wparam);
        return out;
    }
    // Tests done() before the clock, so even a zero timeout checks once.
    bool wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            Sleep(10);
        }
        return true;
    }
    // Brings the window to the front with the keyboard focus.
    void activate() {
        PostMessageW(window_, WM_APP, 0, 0);
        Sleep(200);
    }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // Null for messages that arrive before WM_NCCREATE has stored the pointer; those get
        // default handling only.
        auto* self = reinterpret_cast<InputWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_NCCREATE) {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
        } else if (self) {
            switch (msg) {
                case WM_MOUSEMOVE:
                case WM_LBUTTONDOWN:
                case WM_LBUTTONUP:
                case WM_RBUTTONDOWN:
                case WM_RBUTTONUP:
                case WM_KEYDOWN:
                case WM_KEYUP:
                case WM_SYSKEYDOWN:
                case WM_SYSKEYUP:
                case WM_CHAR:
                case WM_MOUSEWHEEL: {
                    // The casts keep the sign: a low word of 0xFFF6 gives -10, not 65526.
                    // WM_MOUSEWHEEL carries screen coordinates here, and key messages carry repeat
                    // count and flags.
                    POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    self->messages_.push_back(
                        {msg, wp, p, (GetKeyState(VK_CONTROL) & 0x8000) != 0});
                    // Recorded messages still go on to DefWindowProcW.
                    break;
                }
                case WM_APP:
                    SetForegroundWindow(hwnd);
                    SetActiveWindow(hwnd);
                    SetFocus(hwnd);
                    return 0;
                case WM_CLOSE:
                    DestroyWindow(hwnd);
                    return 0;
                case WM_DESTROY:
                    PostQuitMessage(0);
                    return 0;
            }
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    void loop() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = L"KeluHostInputTestWindow";
        // A second window in the process finds the class already registered, and creation uses
        // that one.
        RegisterClassW(&wc);
        window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"Kelu input test", WS_POPUP,
                                  rect_.left, rect_.top, rect_.right - rect_.left,
                                  rect_.bottom - rect_.top, nullptr, nullptr, wc.hInstance, this);
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
        SetForegroundWindow(window_);
        SetFocus(window_);
        // Set after window_ is written, so handle() is valid once the constructor returns.
        ready_ = true;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // Turns key-down messages into the WM_CHAR messages that typed() collects.
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    RECT rect_;
    HWND window_ = nullptr;
    std::atomic<bool> ready_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<InputMessage> messages_;
};

}  // namespace kelu::host_test
