/*
 * Puts a Yes/No question on a worker thread and brings the result back without blocking the thread
 * that asked. open() starts the worker, which runs the modal box and hands its button code over
 * through a promise; answer() polls the matching future, and dismiss() forces a No and waits. The
 * two threads also share an atomic window handle, which a hook fills in when the box is activated.
 * Each question ends in a join, by answer() or dismiss(), before the next can start.
 */
#include "host/consent_prompt_win.h"

#include <objbase.h>

#include <chrono>

#include "log/log.h"
#include "platform/legacy_names.h"
#include "platform/wide_text_win.h"
#include "protocol/device_id.h"

namespace kelu::host {

using log::LogLevel;

namespace {

// Picks the first window that exists: console, settings window, then the host's hidden one. Null
// is possible and gives a box without an owner.
HWND consent_owner() {
    if (HWND console = GetConsoleWindow()) return console;
    if (HWND settings = FindWindowW(platform::kSettingsWindowClass, nullptr)) return settings;
    return FindWindowW(platform::kHostWindowClass, nullptr);
}

// The box of this thread, caught as it is first activated: its handle is published for
// dismiss(), and keys reaching this thread are thrown away until kConsentArmDelayMs after that.
thread_local std::atomic<HWND>* tl_box_slot = nullptr;
// Hook procedures get no user pointer, so their state sits in thread-local variables that
// consent_dialog() sets before installing them.
thread_local HHOOK tl_watch_hook = nullptr;
thread_local HHOOK tl_key_hook = nullptr;
thread_local DWORD tl_keys_from = 0;  // GetTickCount() from which keys count; 0: box not up

LRESULT CALLBACK watch_box(int code, WPARAM wparam, LPARAM lparam) {
    if (code == HCBT_ACTIVATE && tl_box_slot != nullptr && tl_box_slot->load() == nullptr) {
        HWND box = reinterpret_cast<HWND>(wparam);
        // Only a window with a No button is taken for the box. Once the slot is filled, later
        // activations leave both the handle and the key deadline alone.
        if (GetDlgItem(box, IDNO) != nullptr) {
            tl_keys_from = GetTickCount() + kConsentArmDelayMs;
            // 0 means that the box is not up, so a sum that wraps to exactly 0 is moved on by one
            // millisecond.
            if (tl_keys_from == 0) tl_keys_from = 1;
            tl_box_slot->store(box);
        }
    }
    return CallNextHookEx(tl_watch_hook, code, wparam, lparam);
}

LRESULT CALLBACK hold_keys(int code, WPARAM wparam, LPARAM lparam) {
    // The signed difference survives the wrap of the tick count. With a deadline of 200 just past
    // the wrap, a tick of 0xFFFFFF00 gives -456, still early, while a tick of 250 gives 50 and
    // lets the key through.
    const bool early = tl_keys_from == 0 || static_cast<LONG>(GetTickCount() - tl_keys_from) < 0;
    if (code == HC_ACTION && early) return 1;  // typed before anyone could read the question
    return CallNextHookEx(tl_key_hook, code, wparam, lparam);
}

void consent_dialog(std::wstring text, HWND owner, std::promise<int> answer,
                    std::shared_ptr<std::atomic<HWND>> box) {
    // Every successful CoInitializeEx, S_FALSE included, needs its CoUninitialize at the end; a
    // failed one must not get any.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // creates the message queue
    AllowSetForegroundWindow(ASFW_ANY);
    MessageBeep(MB_ICONQUESTION);
    if (HWND flash = owner ? owner : GetForegroundWindow()) {
        FLASHWINFO info{};
        info.cbSize = sizeof info;
        info.hwnd = flash;
        info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
        info.uCount = 8;
        FlashWindowEx(&info);
    }
    tl_box_slot = box.get();
    tl_keys_from = 0;
    // Both hooks have to be in place before MessageBoxW, which returns only after the box has
    // closed. They cover this thread alone.
    tl_watch_hook = SetWindowsHookExW(WH_CBT, watch_box, nullptr, GetCurrentThreadId());
    tl_key_hook = SetWindowsHookExW(WH_KEYBOARD, hold_keys, nullptr, GetCurrentThreadId());
    const int result = MessageBoxW(owner, text.c_str(), kConsentTitle,
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL |
                                       MB_SETFOREGROUND | MB_TOPMOST);
    // 0 means that no box could be shown. It still goes into the promise, and answer() reads it as
    // No because it is not IDYES.
    if (result == 0) {
        log::log_message(LogLevel::Error, "host",
                         "MessageBox failed (GetLastError=" + std::to_string(GetLastError()) + ")");
    }
    for (HHOOK* hook : {&tl_watch_hook, &tl_key_hook}) {
        if (*hook != nullptr) UnhookWindowsHookEx(*hook);
        *hook = nullptr;
    }
    tl_box_slot = nullptr;
    // From here answer() and dismiss() see the future as ready; their join still waits for the
    // last clean-up.
    answer.set_value(result);
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace

void pump_thread_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool ConsentPrompt::open(const ConsentRequest& request) {
    // An earlier question is closed first, because assigning to a thread that is still joinable
    // would terminate the process.
    dismiss();
    const std::string shown = protocol::format_device_id(request.client_id);
    const std::wstring text = platform::to_wide(consent_text(request));
    log::log_message(LogLevel::Info, "host", "showing accept/reject dialog for " + shown);
    std::promise<int> promise;
    result_ = promise.get_future();
    box_ = std::make_shared<std::atomic<HWND>>(nullptr);
    try {
        worker_ = std::thread(consent_dialog, text, consent_owner(), std::move(promise), box_);
    } catch (const std::system_error&) {
        log::log_message(LogLevel::Error, "host", "cannot start the consent prompt thread");
        // The promise is gone with the failed start, so its future is dropped too; worker_ stays
        // unjoinable and is_open() is false.
        result_ = {};
        return false;
    }
    return true;
}

// A result is handed out once: the join and get() leave neither a joinable thread nor a valid
// future, so the next call returns nothing.
std::optional<bool> ConsentPrompt::answer() {
    if (!worker_.joinable() || !result_.valid()) return std::nullopt;
    if (result_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        return std::nullopt;
    worker_.join();
    const bool yes = result_.get() == IDYES;
    log::log_message(LogLevel::Info, "host",
                     yes ? "connection accepted by user" : "connection rejected by user");
    return yes;
}

// The result is thrown away unread, so even a Yes clicked just before this call does not count.
// The 20 ms wait paces the retries, needed because box_ holds null until the box is activated.
void ConsentPrompt::dismiss() {
    if (!worker_.joinable()) return;
    // The box may still be on its way: keep asking it to close as No until its thread ends.
    while (result_.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (HWND box = box_->load())
            PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), 0);
        // The box may be owned by a window of this thread: answer its messages meanwhile.
        pump_thread_messages();
    }
    worker_.join();
    result_ = {};
}

}  // namespace kelu::host
