#include "host/consent_prompt_win.h"

#include <objbase.h>

#include <chrono>
#include <thread>

#include "log/log.h"
#include "platform/wide_text_win.h"
#include "protocol/device_id.h"

namespace kelu::host {

using log::LogLevel;

namespace {
HWND consent_owner() {
    if (HWND console = GetConsoleWindow()) return console;
    if (HWND settings = FindWindowW(L"KeluReachSettings", nullptr)) return settings;
    return FindWindowW(L"KeluReachHost", nullptr);
}
}  // namespace

void pump_thread_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

bool ask_user_consent(const std::string& client_id) {
    const std::string shown = protocol::format_device_id(client_id);
    const std::wstring shown_wide = client_id.empty() ? L"Unknown" : platform::to_wide(shown);
    const std::wstring text = L"A remote user wants to control this device.\n\nKelu ID: " +
                              shown_wide + L"\n\nAllow connection?";
    log::log_message(LogLevel::Info, "host", "showing accept/reject dialog for " + shown);
    const bool yes = ask_on_worker(text, kConsentTitle, consent_owner());
    log::log_message(LogLevel::Info, "host",
                     yes ? "connection accepted by user" : "connection rejected by user");
    return yes;
}

bool ask_on_worker(const std::wstring& text, const std::wstring& title, HWND owner) {
    std::promise<int> promise;
    std::future<int> answer = promise.get_future();
    std::thread worker;
    try {
        worker = std::thread(consent_dialog, text, title, owner, std::move(promise));
    } catch (const std::system_error&) {
        log::log_message(LogLevel::Error, "host", "cannot start the consent prompt thread");
        return false;  // no question asked: refuse
    }
    // The box disables its owner, which may be a window of this thread (the hidden host
    // window): keep answering this thread's messages while waiting, or both threads hang.
    while (answer.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        pump_thread_messages();
    worker.join();
    return answer.get() == IDYES;
}

void consent_dialog(std::wstring text, std::wstring title, HWND owner, std::promise<int> answer) {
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
    const int result = MessageBoxW(owner, text.c_str(), title.c_str(),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_SYSTEMMODAL |
                                       MB_SETFOREGROUND | MB_TOPMOST);
    if (result == 0) {
        log::log_message(LogLevel::Error, "host",
                         "MessageBox failed (GetLastError=" + std::to_string(GetLastError()) + ")");
    }
    answer.set_value(result);
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace kelu::host
