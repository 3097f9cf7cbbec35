// The virtual keyboard: a tool window of push buttons that send keys the local keyboard cannot
// send to the remote device directly, with latched modifiers.
#include <cstdio>

#include "render/viewer_impl_win.h"

namespace kelu::render {
namespace {

// Shows a window of push buttons and turns clicks into key events for the viewer. The table from
// layout() drives both directions: keyboard_window_proc numbers the buttons in table order from
// kFirstButtonId, and on_virtual_key_button turns the number back into an entry. Ordinary keys go
// out through press_virtual_key with one click, while Shift, Ctrl, Alt and Win change between held
// and released, remembered in the Impl's latch flags. The window finds its Impl through
// GWLP_USERDATA, and keyboard_hwnd in the Impl says which keyboard window is current.
constexpr wchar_t kKeyboardClass[] = L"KeluVirtualKeyboard";
constexpr int kFirstButtonId = 1000;
constexpr int kButtonHeight = 28;
// No virtual key has the code 0, so it can mark the one button that sends no key.
constexpr unsigned short kResetKey = 0;

enum class Latch { None, Shift, Ctrl, Alt, Win };

struct KeyButton {
    std::wstring label;
    int x;
    int y;
    int width;
    unsigned short vk;  // kResetKey for "Reset"
    Latch latch;
};

// Positions are client pixels. Rows are 34 apart, which leaves 6 between buttons of kButtonHeight;
// in the numbered runs columns are 38 apart for a width of 34.
std::vector<KeyButton> build_layout() {
    std::vector<KeyButton> keys;
    auto add = [&](std::wstring label, int x, int y, int width, unsigned short vk,
                   Latch latch = Latch::None) {
        keys.push_back({std::move(label), x, y, width, vk, latch});
    };
    add(L"Esc", 6, 6, 34, VK_ESCAPE);
    for (int n = 1; n <= 12; ++n) {
        wchar_t label[8];
        std::swprintf(label, 8, L"F%d", n);
        // Relies on the function key codes being consecutive: F3 lands at x = 44 + 38 * 2 = 120
        // with the code VK_F1 + 2.
        add(label, 44 + 38 * (n - 1), 6, 34, static_cast<unsigned short>(VK_F1 + n - 1));
    }
    add(L"`", 6, 40, 34, VK_OEM_3);
    for (int n = 1; n <= 9; ++n) {
        // Digit keys have their ASCII character as virtual key code, so 7 gets the code '7' at x =
        // 44 + 38 * 6 = 272.
        add(std::wstring(1, static_cast<wchar_t>(L'0' + n)), 44 + 38 * (n - 1), 40, 34,
            static_cast<unsigned short>('0' + n));
    }
    add(L"0", 386, 40, 34, '0');
    add(L"-", 424, 40, 34, VK_OEM_MINUS);
    add(L"=", 462, 40, 34, VK_OEM_PLUS);
    add(L"Back", 500, 40, 68, VK_BACK);
    add(L"Tab", 6, 74, 46, VK_TAB);
    add(L"[", 56, 74, 34, VK_OEM_4);
    add(L"]", 94, 74, 34, VK_OEM_6);
    add(L"\\", 132, 74, 40, VK_OEM_5);
    add(L"Caps", 6, 108, 52, VK_CAPITAL);
    for (int n = 1; n <= 12; ++n) {
        add(std::wstring(1, static_cast<wchar_t>(L'A' + n - 1)), 62 + 38 * (n - 1), 108, 34,
            static_cast<unsigned short>('A' + n - 1));
    }
    add(L";", 518, 108, 34, VK_OEM_1);
    add(L"'", 556, 108, 34, VK_OEM_7);
    add(L"Enter", 594, 108, 68, VK_RETURN);
    add(L"Shift", 6, 142, 68, VK_LSHIFT, Latch::Shift);
    add(L",", 78, 142, 34, VK_OEM_COMMA);
    add(L".", 116, 142, 34, VK_OEM_PERIOD);
    add(L"/", 154, 142, 34, VK_OEM_2);
    add(L"Shift", 192, 142, 68, VK_RSHIFT, Latch::Shift);
    add(L"Ctrl", 6, 176, 40, VK_LCONTROL, Latch::Ctrl);
    add(L"Win", 50, 176, 40, VK_LWIN, Latch::Win);
    add(L"Alt", 94, 176, 40, VK_LMENU, Latch::Alt);
    add(L"Space", 138, 176, 170, VK_SPACE);
    add(L"Alt", 312, 176, 40, VK_RMENU, Latch::Alt);
    add(L"Win", 356, 176, 40, VK_RWIN, Latch::Win);
    add(L"Menu", 400, 176, 40, VK_APPS);
    add(L"Ctrl", 444, 176, 40, VK_RCONTROL, Latch::Ctrl);
    add(L"Ins", 6, 210, 34, VK_INSERT);
    add(L"Del", 44, 210, 34, VK_DELETE);
    add(L"Home", 82, 210, 38, VK_HOME);
    add(L"End", 124, 210, 38, VK_END);
    add(L"PgUp", 166, 210, 40, VK_PRIOR);
    add(L"PgDn", 210, 210, 40, VK_NEXT);
    add(L"Up", 254, 210, 34, VK_UP);
    add(L"Left", 292, 210, 34, VK_LEFT);
    add(L"Down", 330, 210, 34, VK_DOWN);
    add(L"Right", 368, 210, 34, VK_RIGHT);
    add(L"Reset", 406, 210, 50, kResetKey);
    return keys;
}

// Built at first use and not changed afterwards, so a button id means the same entry as long as
// the process runs.
const std::vector<KeyButton>& layout() {
    static const std::vector<KeyButton> keys = build_layout();
    return keys;
}

bool is_extended_key(unsigned short vk) {
    // The ranges rely on the order of the codes: the first takes in the page keys, End, Home and
    // the arrows, the second includes Insert and Delete. The flag tells these from the numeric
    // keypad keys that share their scan codes, and right Ctrl and Alt from the left ones.
    return (vk >= VK_PRIOR && vk <= VK_DOWN) || (vk >= VK_SNAPSHOT && vk <= VK_DELETE) ||
           vk == VK_DIVIDE || vk == VK_NUMLOCK || vk == VK_RCONTROL || vk == VK_RMENU;
}

LRESULT CALLBACK keyboard_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    // Null until WM_CREATE has stored the pointer, so the branches below that use it test it
    // first.
    auto* viewer = reinterpret_cast<ViewerWindow::Impl*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    switch (msg) {
        case WM_CREATE: {
            const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
            SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
            int id = kFirstButtonId;
            for (const KeyButton& k : layout()) {
                HWND b = CreateWindowExW(
                    0, L"BUTTON", k.label.c_str(), WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, k.x, k.y,
                    k.width, kButtonHeight, w, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                    GetModuleHandleW(nullptr), nullptr);
                if (b != nullptr)
                    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
                // Counts on even when a button could not be made; otherwise each later button
                // would send its neighbour's key.
                ++id;
            }
            return 0;
        }
        case WM_DESTROY:
            // True when the window is closed from its own title bar or goes with its owner.
            // toggle_virtual_keyboard and destroy_window clear keyboard_hwnd first and do this
            // work themselves.
            if (viewer != nullptr && viewer->keyboard_hwnd == w) {
                viewer->keyboard_hwnd = nullptr;
                viewer->clear_latches();
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(w);
            return 0;
        case WM_COMMAND:
            if (viewer != nullptr && HIWORD(wp) == BN_CLICKED) {
                const int id = LOWORD(wp);
                if (!viewer->keyboard_capture) {
                    viewer->owner.toggle_keyboard_capture();  // switches on, focuses, saves
                } else {
                    viewer->owner.refresh_action_checks();
                }
                viewer->on_virtual_key_button(id);
                return 0;
            }
            return DefWindowProcW(w, msg, wp, lp);
        default:
            return DefWindowProcW(w, msg, wp, lp);
    }
}

// Registered once per process; a failed attempt is tried again next time.
bool register_keyboard_class() {
    static bool registered = false;
    if (registered) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = keyboard_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A class brush may be a system colour index plus one; the one keeps index 0 apart from a null
    // brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kKeyboardClass;
    registered = RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    return registered;
}

}  // namespace

void ViewerWindow::Impl::clear_latches() {
    // Only forgets the state and sends no key up. Keys held on the remote device are released
    // through on_focus_lost, as the Reset button does.
    shift_latched = ctrl_latched = alt_latched = win_latched = false;
}

void ViewerWindow::toggle_virtual_keyboard() {
    Impl& s = *impl_;
    HWND w = s.hwnd.load();
    if (w == nullptr) return;
    if (s.keyboard_hwnd != nullptr) {
        HWND k = s.keyboard_hwnd;
        s.keyboard_hwnd = nullptr;
        DestroyWindow(k);
        s.clear_latches();
    } else if (register_keyboard_class()) {
        s.clear_latches();
        // The viewer window is the owner, so the keyboard stays in front of it and is destroyed
        // with it. The last argument reaches WM_CREATE as lpCreateParams.
        HWND k = CreateWindowExW(WS_EX_TOOLWINDOW, kKeyboardClass, L"KeluDesk - Virtual Keyboard",
                                 WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 820, 360, w,
                                 nullptr, GetModuleHandleW(nullptr), &s);
        if (k != nullptr) {
            s.keyboard_hwnd = k;
            ShowWindow(k, SW_SHOW);
            SetForegroundWindow(k);
        }
    }
    refresh_action_checks();
}

platform::WindowHandle ViewerWindow::keyboard_window() const { return impl_->keyboard_hwnd; }

void ViewerWindow::Impl::on_virtual_key_button(int id) {
    if (!key_cb) return;
    const auto& keys = layout();
    if (id < kFirstButtonId || id >= kFirstButtonId + static_cast<int>(keys.size())) return;
    // Id 1000 is entry 0, Esc, and 1001 is entry 1, F1. The check above keeps foreign ids out of
    // the table.
    const KeyButton& k = keys[static_cast<std::size_t>(id - kFirstButtonId)];
    if (k.vk == kResetKey) {
        // Asks the client to release every key; the latches are then forgotten too, so that the
        // next click on a modifier presses it instead of releasing it.
        on_focus_lost();
        clear_latches();
        return;
    }
    const bool extended = is_extended_key(k.vk);
    bool* latch = nullptr;
    switch (k.latch) {
        case Latch::Shift:
            latch = &shift_latched;
            break;
        case Latch::Ctrl:
            latch = &ctrl_latched;
            break;
        case Latch::Alt:
            latch = &alt_latched;
            break;
        case Latch::Win:
            latch = &win_latched;
            break;
        case Latch::None:
            break;
    }
    if (latch == nullptr) {
        owner.press_virtual_key(k.vk, extended);
        return;
    }
    *latch = !*latch;
    // The flipped flag is the key state that is sent. Clicking Ctrl, End, Ctrl sends Ctrl down,
    // then End, then Ctrl up, so End arrives with Ctrl held.
    owner.send_virtual_key(k.vk, *latch, extended);
}

}  // namespace kelu::render
