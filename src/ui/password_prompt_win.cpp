/*
 * Shows a modal window that asks for a new password twice and returns it once both entries agree.
 * prompt_unattended_password keeps the state on its stack, passes its address through window
 * creation and runs its own message loop until the window is gone. The window procedure fills that
 * state: OK checks the boxes and sets confirmed, while Cancel and closing just destroy the window.
 * The caller's string is written only after a confirmed entry.
 */
#include <windows.h>

#include "platform/wide_text_win.h"
#include "ui/password_prompt_win.h"

namespace kelu::ui {
namespace {

constexpr const wchar_t* kPromptClass = L"KeluPasswordPrompt";
constexpr const wchar_t* kMessageCaption = L"Unattended Access";

// Shared by the prompt function and the window procedure. It belongs to the prompt function, so it
// outlives the window, and password and confirmed can still be read after DestroyWindow.
struct PasswordPromptState {
    HWND window = nullptr;
    HWND password_box = nullptr;
    HWND confirm_box = nullptr;
    std::string password;
    bool confirmed = false;
};

std::string window_text_utf8(HWND control) {
    const int length = GetWindowTextLengthW(control);
    if (length <= 0) return {};
    // One extra place for the null that GetWindowTextW writes; the resize then cuts to the
    // characters really copied. For "abc" the buffer has 4 places and ends with size 3.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, text.data(), length + 1)));
    const std::string utf8 = platform::to_utf8(text);
    // Overwrites the wide copy of the password before its memory is released; SecureZeroMemory is
    // not optimized away as a plain memset could be.
    SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
    return utf8;
}

HWND add_control(HWND parent, const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex_style,
                 int x, int y, int w, int h, int id) {
    return CreateWindowExW(ex_style, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

void on_create(HWND window, PasswordPromptState* state) {
    state->window = window;
    add_control(window, L"STATIC", L"Password:", 0, 0, 12, 12, 80, 20, -1);
    state->password_box = add_control(window, L"EDIT", L"", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 12,
                                      34, 260, 24, kPasswordBoxId);
    add_control(window, L"STATIC", L"Confirm:", 0, 0, 12, 66, 80, 20, -1);
    state->confirm_box = add_control(window, L"EDIT", L"", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, 12, 88,
                                     260, 24, kPasswordConfirmBoxId);
    add_control(window, L"BUTTON", L"OK", 0, 0, 100, 126, 80, 28, kPasswordOkId);
    add_control(window, L"BUTTON", L"Cancel", 0, 0, 192, 126, 80, 28, kPasswordCancelId);
    // The boxes are created without ES_PASSWORD, so this message is what hides the typed text.
    SendMessageW(state->password_box, EM_SETPASSWORDCHAR, 0x2022, 0);
    SendMessageW(state->confirm_box, EM_SETPASSWORDCHAR, 0x2022, 0);
    // The dialog font rather than the bold system font.
    const WPARAM font = reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT));
    // Walks all the children, so it has to come after the last add_control; a control added later
    // would keep the system font. The font is a stock object and needs no deleting.
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        SendMessageW(child, WM_SETFONT, font, FALSE);
    }
}

void on_ok(PasswordPromptState* state) {
    std::string password = window_text_utf8(state->password_box);
    std::string confirm = window_text_utf8(state->confirm_box);
    // Checked before the comparison, so two empty boxes ask for a password instead of counting as
    // a match. After either message the window stays open with the entries in place.
    if (password.empty()) {
        MessageBoxW(state->window, L"Enter a password.", kMessageCaption, MB_ICONWARNING | MB_OK);
    } else if (confirm != password) {
        MessageBoxW(state->window, L"Passwords do not match.", kMessageCaption,
                    MB_ICONWARNING | MB_OK);
    } else {
        state->password = std::move(password);
        // Set before the window is destroyed: confirmed is what tells this ending apart from
        // Cancel, which also just destroys the window.
        state->confirmed = true;
        DestroyWindow(state->window);
    }
    SecureZeroMemory(confirm.data(), confirm.size());
}

LRESULT CALLBACK prompt_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null for messages that arrive before WM_CREATE has stored the pointer.
    auto* state = reinterpret_cast<PasswordPromptState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            state = static_cast<PasswordPromptState*>(create->lpCreateParams);
            // Stored before on_create, so that notifications sent while the controls are being
            // made already find the state.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
            on_create(window, state);
            return 0;
        }
        case WM_COMMAND:
            if (!state) break;
            if (LOWORD(wparam) == kPasswordOkId) {
                on_ok(state);
                return 0;
            }
            if (LOWORD(wparam) == kPasswordCancelId) {
                DestroyWindow(window);
                return 0;
            }
            break;
        case WM_CTLCOLORSTATIC:
            // Labels on the window's own colour, not on button grey.
            SetBkColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOW));
            SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOWTEXT));
            // The returned brush paints the label's background. It is a system brush, which must
            // not be deleted.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

bool prompt_unattended_password(platform::WindowHandle owner_handle, std::string& password) {
    const HWND owner = static_cast<HWND>(owner_handle);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = prompt_procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A window class takes a system colour as its index plus one in place of a brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kPromptClass;
    RegisterClassW(&wc);  // already registered by an earlier prompt: fine

    PasswordPromptState state;
    // WM_CREATE is handled inside this call, so the controls exist and the state is filled in by
    // the time it returns.
    const HWND window =
        CreateWindowExW(WS_EX_DLGMODALFRAME, kPromptClass, L"Set unattended access password",
                        WS_POPUPWINDOW | WS_DLGFRAME, CW_USEDEFAULT, CW_USEDEFAULT, 300, 190, owner,
                        nullptr, instance, &state);
    if (!window) return false;

    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    // Disabling the owner is what makes the prompt modal. It happens only after the window exists,
    // so a failed creation cannot leave the owner disabled.
    if (owner) EnableWindow(owner, FALSE);

    MSG msg;
    // OK, Cancel and closing destroy the window during dispatch, and this test then ends the loop;
    // no quit message is needed for that.
    while (IsWindow(window)) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            // A quit request belongs to the caller's loop: hand it back after the prompt.
            if (msg.message == WM_QUIT) PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        // IsDialogMessageW handles dialog keys such as Tab; a message it has processed must not be
        // dispatched again.
        if (!IsDialogMessageW(window, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Only reached with a live window when the loop broke off early. The window must go before
    // state leaves the stack, since its user data points there.
    if (IsWindow(window)) DestroyWindow(window);

    if (owner) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
    }
    // After a cancel, a close or a quit request the caller's password keeps its old value.
    if (!state.confirmed) return false;
    password = std::move(state.password);
    return !password.empty();
}

}  // namespace kelu::ui
