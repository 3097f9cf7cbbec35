/*
 * Turns one decoded input record into Win32 input on this machine. inject_event picks a branch by
 * event kind; pointer positions go from frame to screen coordinates through map_to_screen and then
 * to send_pointer, while keys are built with key_input. Both routes end in send_inputs, which
 * joins the foreground thread's input and, after a short count, moves this thread to the input
 * desktop for a second try. The last pointer position is kept in process-wide atomics that the
 * mouse branches share, so a relative move depends on an earlier absolute one.
 */
#include "host/input_injection_win.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "host/frame_sizes.h"
#include "log/log.h"
#include "protocol/messages.h"

namespace kelu::host {

namespace {

// The last absolute pointer position in frame coordinates, for relative moves and the wheel.
std::atomic<bool> last_pointer_known{false};
std::atomic<int> last_pointer_x{0};
std::atomic<int> last_pointer_y{0};

// The flag is stored last, so a thread that finds it true also finds coordinates that were already
// written.
void remember_pointer(int x, int y) {
    last_pointer_x = x;
    last_pointer_y = y;
    last_pointer_known = true;
}

void log_input(const std::string& text) {
    if (log::log_enabled()) log::log_message(log::LogLevel::Warn, "input", text);
}

// The remaining fields stay zero; a zero time makes Windows stamp the event itself.
INPUT key_input(WORD vk, WORD scan, DWORD flags) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    return in;
}

// While attached, SendInput reaches the foreground window's thread like its own input.
class ForegroundAttach {
public:
    // Joins only when the foreground window belongs to another thread, since a thread cannot
    // attach to itself. attached_ keeps the result, so the destructor undoes only a join that
    // succeeded.
    ForegroundAttach() {
        HWND foreground = GetForegroundWindow();
        if (foreground == nullptr) return;
        other_ = GetWindowThreadProcessId(foreground, nullptr);
        self_ = GetCurrentThreadId();
        attached_ = other_ != 0 && other_ != self_ && AttachThreadInput(self_, other_, TRUE);
    }
    ~ForegroundAttach() {
        if (attached_) AttachThreadInput(self_, other_, FALSE);
    }
    // A copy would detach the same pair of threads a second time.
    ForegroundAttach(const ForegroundAttach&) = delete;
    ForegroundAttach& operator=(const ForegroundAttach&) = delete;

private:
    DWORD self_ = 0;
    DWORD other_ = 0;
    bool attached_ = false;
};

}  // namespace

// A desktop belongs to a thread, so this moves only the calling thread. It prefers the desktop
// that receives input now and falls back to the one named Default when that cannot be opened.
void attach_input_desktop() {
    AllowSetForegroundWindow(ASFW_ANY);
    HDESK desk = OpenInputDesktop(0, FALSE, GENERIC_ALL);
    if (desk == nullptr) desk = OpenDesktopW(L"Default", 0, FALSE, GENERIC_ALL);
    if (desk == nullptr) {
        log_input("OpenInputDesktop failed err=" + std::to_string(GetLastError()));
        return;
    }
    if (!SetThreadDesktop(desk)) {
        log_input("SetThreadDesktop failed err=" + std::to_string(GetLastError()));
    }
    CloseDesktop(desk);
}

// The result and the log line come from the second attempt alone: 1 of 2 inputs is logged as a
// warning and still returns true, while 0 of 2 returns false.
bool send_inputs(INPUT* inputs, UINT count) {
    ForegroundAttach attach;
    UINT sent = SendInput(count, inputs, sizeof(INPUT));
    if (sent == count) return true;
    attach_input_desktop();
    sent = SendInput(count, inputs, sizeof(INPUT));
    if (sent == count) return true;
    log_input("SendInput injected " + std::to_string(sent) + "/" + std::to_string(count) +
              " err=" + std::to_string(GetLastError()));
    return sent > 0;
}

bool send_pointer(int x, int y, DWORD flags, DWORD data) {
    // The virtual screen spans all monitors, and its origin is negative when one lies left of or
    // above the primary. Width and height are raised to at least 1 because GetSystemMetrics
    // returns 0 on failure.
    const int ox = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int oy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int w = std::max(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1);
    const int h = std::max(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1);
    INPUT in[2]{};
    in[0].type = INPUT_MOUSE;
    in[0].mi.dx = normalise_absolute(x, ox, w);
    in[0].mi.dy = normalise_absolute(y, oy, h);
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
    // A plain move needs one input. SetCursorPos, the fallback, takes screen pixels, so it gets x
    // and y and not the normalised values.
    if (flags == 0 && data == 0) {
        if (send_inputs(in, 1)) return true;
        return SetCursorPos(x, y) != FALSE;
    }
    // The action repeats the move's position and travels in the same SendInput call, so other
    // input cannot slip in between moving and pressing.
    in[1] = in[0];
    in[1].mi.mouseData = data;
    in[1].mi.dwFlags = flags | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
    if (send_inputs(in, 2)) return true;
    SetCursorPos(x, y);
    // mouse_event reports no result, so this path counts as done once it has been called.
    if (flags != 0) {
        mouse_event(flags, 0, 0, data, 0);
        return true;
    }
    return false;
}

ScreenPoint map_to_screen(int x, int y) {
    const FrameSizes sizes = published_frame_sizes();
    // Until a capture size is published, the whole virtual screen stands in for the captured area.
    int cw = sizes.capture_width, ch = sizes.capture_height;
    if (cw <= 0 || ch <= 0) {
        cw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
        ch = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    }
    return frame_to_screen(x, y, cw, ch, sizes.frame_width, sizes.frame_height,
                           GetSystemMetrics(SM_XVIRTUALSCREEN),
                           GetSystemMetrics(SM_YVIRTUALSCREEN));
}

// The mouse branches return true once the record is decoded, whatever send_pointer reports; the
// key, secure attention and lock branches return the result of their own call.
bool inject_event(protocol::ByteView payload) {
    const auto event = protocol::read_input_event(payload);
    if (!event) return false;
    switch (event->kind) {
        case protocol::InputKind::MouseMove: {
            remember_pointer(event->x, event->y);
            const ScreenPoint p = map_to_screen(event->x, event->y);
            send_pointer(p.x, p.y, 0, 0);
            return true;
        }
        case protocol::InputKind::MouseButton: {
            // Remembered before the button is checked, so a record with button 7 presses nothing
            // but still moves the base for later relative moves.
            remember_pointer(event->x, event->y);
            DWORD flags = 0;
            switch (event->button) {
                case 0:
                    flags = event->down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
                    break;
                case 1:
                    flags = event->down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
                    break;
                case 2:
                    flags = event->down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
                    break;
                default:
                    return true;  // no such button here: nothing to press
            }
            const ScreenPoint p = map_to_screen(event->x, event->y);
            send_pointer(p.x, p.y, flags, 0);
            return true;
        }
        case protocol::InputKind::Wheel: {
            // A delta of -120 becomes 0xFFFFFF88, which Windows reads back as a signed amount.
            const DWORD data = static_cast<DWORD>(event->wheel_delta);
            POINT cursor;
            // send_pointer moves before it scrolls, so passing the cursor's present place keeps
            // the wheel from shifting it. That place is already in screen coordinates, unlike the
            // remembered one, which needs mapping. With neither available the scroll is dropped.
            if (GetCursorPos(&cursor)) {
                send_pointer(cursor.x, cursor.y, MOUSEEVENTF_WHEEL, data);
            } else if (last_pointer_known) {
                const ScreenPoint p = map_to_screen(last_pointer_x, last_pointer_y);
                send_pointer(p.x, p.y, MOUSEEVENTF_WHEEL, data);
            }
            return true;
        }
        case protocol::InputKind::Key: {
            DWORD flags = event->down ? 0 : KEYEVENTF_KEYUP;
            if (event->key_flags & protocol::kKeyFlagExtended) flags |= KEYEVENTF_EXTENDEDKEY;
            if (event->key_flags & protocol::kKeyFlagScanCode) flags |= KEYEVENTF_SCANCODE;
            INPUT in = key_input(event->key, event->scan, flags);
            // Unicode input requires a zero virtual key and carries the character in wScan. A
            // nonzero scan wins; with scan 0 and key 0x41, 'A' is sent. The key-up flag set above
            // is kept.
            if (event->key_flags & protocol::kKeyFlagUnicode) {
                in.ki.wVk = 0;
                in.ki.wScan = event->scan != 0 ? event->scan : event->key;
                in.ki.dwFlags |= KEYEVENTF_UNICODE;
            }
            return send_inputs(&in, 1);
        }
        case protocol::InputKind::RelativeMove: {
            if (last_pointer_known) {
                // The sum is made in frame coordinates and mapped afterwards: from (100, 200), a
                // move of (5, -3) remembers (105, 197), and the next move builds on that.
                const int x = last_pointer_x + event->dx;
                const int y = last_pointer_y + event->dy;
                remember_pointer(x, y);
                const ScreenPoint p = map_to_screen(x, y);
                send_pointer(p.x, p.y, 0, 0);
            } else {
                // Without a known position the raw offset goes to Windows, which applies its own
                // pointer speed. This bypasses send_inputs, so the attachment has to be made here.
                ForegroundAttach attach;
                mouse_event(MOUSEEVENTF_MOVE, static_cast<DWORD>(event->dx),
                            static_cast<DWORD>(event->dy), 0, 0);
            }
            return true;
        }
        case protocol::InputKind::SecureAttention: {
            INPUT in[6] = {key_input(VK_CONTROL, 0, 0),
                           key_input(VK_MENU, 0, 0),
                           key_input(VK_DELETE, 0, 0),
                           key_input(VK_DELETE, 0, KEYEVENTF_KEYUP),
                           key_input(VK_MENU, 0, KEYEVENTF_KEYUP),
                           key_input(VK_CONTROL, 0, KEYEVENTF_KEYUP)};
            return send_inputs(in, 6);
        }
        case protocol::InputKind::Lock:
            return LockWorkStation() != FALSE;
    }
    return false;
}

// Calls SendInput directly, without the foreground attachment, the retry or the log. All four
// inputs must go in for true, whereas send_inputs accepts one.
bool paste_shortcut() {
    INPUT in[4] = {key_input(VK_CONTROL, 0, 0), key_input('V', 0, 0),
                   key_input('V', 0, KEYEVENTF_KEYUP), key_input(VK_CONTROL, 0, KEYEVENTF_KEYUP)};
    return SendInput(4, in, sizeof(INPUT)) == 4;
}

}  // namespace kelu::host
