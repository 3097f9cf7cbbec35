// Asks the person at this device whether a controller may connect: a system-modal, topmost
// Yes/No box on a thread of its own. The host thread opens it and looks for the answer between
// datagrams, so announces, pings and timers go on while the box is open.
#pragma once

#include <windows.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/consent_text.h"

namespace kelu::host {

inline constexpr const wchar_t* kConsentTitle = L"KeluDesk - Connection Request";
// The box takes no keys for this long after it appears, so that keys typed at that moment
// (Enter, Y) cannot answer a question nobody has read.
inline constexpr UINT kConsentArmDelayMs = 1000;

// One question to the person at this device.
class ConsentPrompt {
public:
    ConsentPrompt() = default;
    ~ConsentPrompt() { dismiss(); }
    ConsentPrompt(const ConsentPrompt&) = delete;
    ConsentPrompt& operator=(const ConsentPrompt&) = delete;

    // Shows the box for the request. False, with nothing shown, when no thread could be
    // started: that counts as No.
    bool open(const ConsentRequest& request);
    bool is_open() const { return worker_.joinable(); }
    // The box is on the screen (it may take a moment to appear on a busy machine).
    bool shown() const { return box_ && box_->load() != nullptr; }
    // The answer once the box has closed (true for Yes only); nothing while it is open or
    // when none was opened. The box's thread has ended when this returns a value.
    std::optional<bool> answer();
    // Closes an open box as No (no answer in time, the host stopping) and waits for its thread.
    void dismiss();

private:
    std::thread worker_;
    std::future<int> result_;
    // The box's window once it exists, so that another thread can close it.
    std::shared_ptr<std::atomic<HWND>> box_;
};

// Handles every message waiting for the calling thread's windows (without blocking).
void pump_thread_messages();

}  // namespace kelu::host
