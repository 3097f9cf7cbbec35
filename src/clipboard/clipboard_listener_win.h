// Tells a loop when this device's clipboard changed, from the clipboard's own notice (a
// WM_CLIPBOARDUPDATE to a message-only window of the thread that made the listener), so the
// loop reads the clipboard only then. That thread must dispatch its messages; the listener is
// used and destroyed on it alone.
#pragma once

#include "platform/windows_only.h"

namespace kelu::clipboard {

class ClipboardListener {
public:
    // Starts listening on the calling thread; listening() says whether the system took it.
    ClipboardListener();
    ~ClipboardListener();
    ClipboardListener(const ClipboardListener&) = delete;
    ClipboardListener& operator=(const ClipboardListener&) = delete;

    bool listening() const { return window_ != nullptr; }
    // True once after each change, and once at first (for what is already there).
    bool take_change() {
        const bool changed = changed_;
        changed_ = false;
        return changed;
    }

private:
    void* window_ = nullptr;  // HWND; its procedure sets changed_
    bool changed_ = true;
};

}  // namespace kelu::clipboard
