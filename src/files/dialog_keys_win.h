// Dialog-box keys for a plain window whose messages somebody else's loop pumps (the viewer's):
// Tab and Shift+Tab move between the tab stops (into WS_EX_CONTROLPARENT children too),
// Escape closes, Enter presses the focused push button or does the window's own Enter action.
// A message hook of the thread sees each key before the loop translates and dispatches it, so
// neither the loop nor the controls need to know. Made, used and destroyed on the window's
// thread; several windows of one thread share the hook.
#pragma once

#include <windows.h>

#include <functional>

namespace kelu::files {

class DialogKeys {
public:
    struct Actions {
        std::function<void()> escape;
        // Enter with `focus` (not a push button) focused; true when it was used.
        std::function<bool(HWND focus)> enter;
    };

    DialogKeys(HWND window, Actions actions);
    ~DialogKeys();
    DialogKeys(const DialogKeys&) = delete;
    DialogKeys& operator=(const DialogKeys&) = delete;

    // Call from the window's WM_ACTIVATE: the control that had the focus gets it back.
    void on_activate(WPARAM wparam);

    // The messages every file window answers alike: WM_ACTIVATE (as on_activate) and
    // WM_GETMINMAXINFO (no smaller than `min_size`). True when `message` was one of them.
    static bool frame_message(DialogKeys* keys, UINT message, WPARAM wparam, LPARAM lparam,
                              SIZE min_size);

private:
    static LRESULT CALLBACK hook(int code, WPARAM wparam, LPARAM lparam);
    bool take(const MSG& message);

    HWND window_;
    Actions actions_;
    HWND last_focus_ = nullptr;
};

}  // namespace kelu::files
