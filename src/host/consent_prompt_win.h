// Asks the person at this device whether a controller may connect: a system-modal, topmost
// Yes/No box on a thread of its own, while the calling thread waits for the answer.
#pragma once

#include <windows.h>

#include <future>
#include <string>

namespace kelu::host {

inline constexpr const wchar_t* kConsentTitle = L"KeluDesk - Connection Request";

// True when the user chose Yes. The client ID may be empty ("Unknown" is shown).
bool ask_user_consent(const std::string& client_id);
// Shows the box on a worker thread and waits for it; true for Yes only.
bool ask_on_worker(const std::wstring& text, const std::wstring& title, HWND owner);
// Handles every message waiting for the calling thread's windows (without blocking).
void pump_thread_messages();
// The worker thread's body; the box's result (0 when it could not be shown) goes to `answer`.
void consent_dialog(std::wstring text, std::wstring title, HWND owner, std::promise<int> answer);

}  // namespace kelu::host
