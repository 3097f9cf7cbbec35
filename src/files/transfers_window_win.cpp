/*
 * Runs a window that mirrors a TransferBoard and passes the user's clicks out through callbacks.
 * Creating the window hands Impl to its window procedure, so the handle is stored and the controls
 * are built before the constructor returns. While the window is shown, a timer compares the
 * board's version with the last one drawn and refills the list only when they differ; hiding stops
 * the timer. The handle turns null when the window is destroyed, and show and hide do nothing from
 * then on.
 */
#include "files/transfers_window_win.h"

#include <algorithm>

#include "files/dialog_keys_win.h"
#include "files/transfer_list_win.h"
#include "files/window_kit_win.h"

namespace kelu::files {
namespace {

constexpr const wchar_t* kWindowClass = L"KeluTransfersWindow";
constexpr const wchar_t* kTitle = L"File transfers";
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 250;
constexpr int kListId = 10;
constexpr int kMargin = 12;

}  // namespace

// The window keeps a raw pointer to this object, so it must stay at one address for as long as the
// window exists; the unique_ptr in TransfersWindow sees to that.
struct TransfersWindow::Impl {
    TransferBoard& board;
    Callbacks callbacks;
    HWND window = nullptr;
    HWND cancel_all = nullptr;
    HWND close = nullptr;
    WindowFonts fonts = WindowFonts::system_message_font();
    ShellIcons icons;
    TransferList list;
    std::unique_ptr<DialogKeys> keys;
    std::uint64_t shown_version = 0;
    bool shown_once = false;

    Impl(TransferBoard& b, Callbacks c) : board(b), callbacks(std::move(c)) {}

    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void create_controls();
    void lay_out();
    void refresh(bool always);
    void hide();
};

TransfersWindow::TransfersWindow(HWND owner, TransferBoard& board, Callbacks callbacks)
    : impl_(std::make_unique<Impl>(board, std::move(callbacks))) {
    register_window_class(kWindowClass, owned_window_procedure<Impl>,
                          GetSysColorBrush(COLOR_BTNFACE));
    // The result is not needed: WM_NCCREATE has already stored the handle in Impl.
    CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, kTitle,
                    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 600, 440,
                    owner, nullptr, GetModuleHandleW(nullptr), impl_.get());
}

TransfersWindow::~TransfersWindow() {
    // Destroyed while Impl is still whole, because the last messages go through its handle() and
    // the controls use its fonts. If the owner's destruction took the window first, the handle is
    // null and nothing is left to do.
    if (impl_->window) DestroyWindow(impl_->window);
}

void TransfersWindow::show() {
    HWND window = impl_->window;
    if (!window) return;
    // Size and place are set on the first show only, so later shows keep what the user chose. A 16
    // pixel line gives 640 x 448; a 15 pixel line gives 600 x 440.
    if (!impl_->shown_once) {
        impl_->shown_once = true;
        const int line = impl_->fonts.line;
        centre_over_owner(window, std::max(600, line * 40), std::max(440, line * 28));
    }
    // Forced, and done before the window appears, because no timer followed the board while it was
    // hidden.
    impl_->refresh(true);
    // Setting a timer with the same id replaces the old one, so repeated calls do not add timers.
    SetTimer(window, kRefreshTimer, kRefreshMs, nullptr);
    // SW_SHOW alone would leave a minimised window minimised.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
}

void TransfersWindow::hide() { impl_->hide(); }

void TransfersWindow::Impl::hide() {
    if (!window) return;
    KillTimer(window, kRefreshTimer);
    ShowWindow(window, SW_HIDE);
}

bool TransfersWindow::is_open() const { return impl_->window && IsWindowVisible(impl_->window); }

HWND TransfersWindow::hwnd() const { return impl_->window; }

std::vector<std::string> TransfersWindow::shown_lines() const { return impl_->list.lines(); }

void TransfersWindow::Impl::create_controls() {
    HFONT font = fonts.normal.get();
    list.create(window, kListId, fonts, icons,
                TransferList::Actions{[this](std::uint32_t id) {
                                          if (callbacks.cancel) callbacks.cancel(id);
                                      },
                                      [this](const std::string& folder) {
                                          if (callbacks.open_folder) callbacks.open_folder(folder);
                                      }});
    cancel_all = make_button(window, L"Cancel all", kCancelAllId, font);
    close = make_button(window, L"Close", kCloseId, font);
    keys = std::make_unique<DialogKeys>(window, DialogKeys::Actions{[this] { hide(); }, nullptr});
}

void TransfersWindow::Impl::lay_out() {
    RECT client;
    GetClientRect(window, &client);
    const int button_h = fonts.line + 12;
    // The button bar is a button with a margin above and below. With a 16 pixel line and a client
    // height of 400, the button is 28 high, the list ends at 348 and the buttons start at 360. A
    // very small client makes this negative, hence the clamp on the list's height.
    const int bar_top = client.bottom - button_h - 2 * kMargin;
    list.move(0, 0, client.right, std::max(0, bar_top));
    const int close_w = button_width(close, fonts.normal.get());
    const int all_w = button_width(cancel_all, fonts.normal.get());
    const int y = bar_top + kMargin;
    // Placed from the right edge leftwards: Close first, then "Cancel all" 8 pixels to its left.
    int x = client.right - kMargin - close_w;
    MoveWindow(close, x, y, close_w, button_h, TRUE);
    x -= 8 + all_w;
    MoveWindow(cancel_all, x, y, all_w, button_h, TRUE);
}

void TransfersWindow::Impl::refresh(bool always) {
    // Read before the snapshot: a change that lands between the two leaves an older version
    // stored, so the next tick refreshes again instead of missing it.
    const std::uint64_t version = board.version();
    if (!always && version == shown_version) return;
    shown_version = version;
    list.show(board.snapshot());
    const bool active = board.any_active();
    // Focus moves before the button is disabled, since a disabled control that keeps the focus
    // leaves the keyboard without effect.
    if (!active && GetFocus() == cancel_all) SetFocus(close);
    EnableWindow(cancel_all, active);
}

LRESULT TransfersWindow::Impl::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const SIZE min_size{std::max(420, fonts.line * 28), std::max(280, fonts.line * 18)};
    // Runs ahead of the switch, for messages that arrive before WM_CREATE too, when keys is still
    // null.
    if (DialogKeys::frame_message(keys.get(), message, wparam, lparam, min_size)) return 0;
    switch (message) {
        case WM_NCCREATE:
            // Needed before WM_CREATE, where the controls take this handle as their parent. The
            // message still goes on to DefWindowProcW, whose result lets creation continue.
            window = hwnd;
            break;
        case WM_NCDESTROY:
            // Destroyed with its owner, or by the destructor: the object stays, the window goes.
            keys.reset();
            window = nullptr;
            break;
        case WM_CREATE:
            create_controls();
            refresh(true);
            return 0;
        case WM_SIZE:
            // The first WM_SIZE comes after WM_CREATE, so the controls exist by now.
            lay_out();
            return 0;
        case WM_TIMER:
            if (wparam == kRefreshTimer) refresh(false);
            return 0;
        case WM_COMMAND:
            if (HIWORD(wparam) != BN_CLICKED) break;
            if (LOWORD(wparam) == kCancelAllId) {
                if (callbacks.cancel_all) callbacks.cancel_all();
                return 0;
            }
            if (LOWORD(wparam) == kCloseId) {
                hide();
                return 0;
            }
            break;
        case WM_CLOSE:
            // Returning here keeps DefWindowProcW from destroying the window.
            hide();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace kelu::files
