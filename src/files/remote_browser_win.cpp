/*
 * Runs the window that browses the remote device's folders and picks what to fetch. Each move
 * through the folders ends in Impl::request, which asks through callbacks.list and notes the
 * returned id in the history. Answers come in through deliver, possibly on another thread, wait in
 * the inbox and are sorted out on the window thread, where the history decides which one is shown.
 * A timer stands in for an answer that does not come. Closing only hides the window, so the places
 * visited stay until the object is destroyed.
 */
#include "files/remote_browser_win.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "files/browser_history.h"
#include "files/browser_list_win.h"
#include "files/byte_units.h"
#include "files/dialog_keys_win.h"
#include "files/window_kit_win.h"

namespace kelu::files {
namespace {

constexpr const wchar_t* kWindowClass = L"KeluRemoteBrowser";
constexpr const wchar_t* kTitle = L"Get files from the remote device";
constexpr UINT kDeliverMessage = WM_APP + 1;
constexpr UINT_PTR kAnswerTimer = 1;
// A request the device never answers (a dropped stream) does not leave "Loading…" for ever.
constexpr UINT kAnswerTimeoutMs = 20000;
constexpr int kMargin = 12;
constexpr int kGap = 6;
constexpr COLORREF kErrorText = RGB(196, 43, 28);

}  // namespace

struct RemoteBrowser::Impl {
    Callbacks callbacks;
    // Set on WM_NCCREATE and cleared on WM_NCDESTROY by the window thread; atomic because deliver
    // reads it without a lock. Null means there is no window.
    std::atomic<HWND> window{nullptr};
    HWND back = nullptr, up = nullptr, refresh = nullptr, address = nullptr, status = nullptr,
         get_files = nullptr, close = nullptr;
    WindowFonts fonts = WindowFonts::system_message_font();
    BrowserList list;
    BrowserHistory history;
    // Null until create_controls has made the controls, so messages that arrive during creation
    // are handled without it.
    std::unique_ptr<DialogKeys> keys;
    bool status_is_error = false;
    bool shown_once = false;

    std::mutex inbox_mutex;  // guards inbox; taken alone
    std::vector<Listing> inbox;

    explicit Impl(Callbacks c) : callbacks(std::move(c)) {}

    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void create_controls(HWND hwnd);
    void lay_out();
    void request(std::string path);
    void go(std::string path);
    void go_back();
    void go_up();
    void take_answers();
    void show_answer();
    void activate();
    void fetch_selection();
    void update_buttons();
    void set_status(const std::string& text, bool error);
    void hide();
};

RemoteBrowser::RemoteBrowser(HWND owner, Callbacks callbacks)
    : impl_(std::make_unique<Impl>(std::move(callbacks))) {
    // The list view's class has to be registered before create_controls makes the list, which
    // happens inside CreateWindowExW below.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    register_window_class(kWindowClass, owned_window_procedure<Impl>,
                          GetSysColorBrush(COLOR_BTNFACE));
    // The handle is not taken from the return value: handle() has stored it on WM_NCCREATE before
    // this call returns. If creation fails it stays null, and show, hide and deliver then leave
    // the window alone.
    CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, kTitle,
                    WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 680, 480,
                    owner, nullptr, GetModuleHandleW(nullptr), impl_.get());
}

RemoteBrowser::~RemoteBrowser() {
    // Destroying the window sends messages that still use Impl, so it must happen here, before
    // impl_ is released, and on the thread that made the window.
    if (HWND w = impl_->window.load()) DestroyWindow(w);
}

void RemoteBrowser::show() {
    Impl& s = *impl_;
    HWND window = s.window.load();
    if (!window) return;
    if (!s.shown_once) {
        s.shown_once = true;
        // Grows with the font: a line height of 20 gives 920 by 640, one of 14 stays at 680 by
        // 480. Later calls keep the size and position the user chose.
        centre_over_owner(window, std::max(680, s.fonts.line * 46),
                          std::max(480, s.fonts.line * 32));
    }
    // A minimised window still counts as visible, so it is restored below without asking the
    // device again.
    if (!IsWindowVisible(window)) {
        // What the device holds may have changed while the window was closed.
        s.history.has_place() ? s.request(s.history.current()) : s.go("");
    }
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    ShowWindow(window, SW_SHOW);
    SetForegroundWindow(window);
    SetFocus(s.list.hwnd());
}

void RemoteBrowser::hide() { impl_->hide(); }

bool RemoteBrowser::is_open() const {
    HWND w = impl_->window.load();
    return w && IsWindowVisible(w);
}

HWND RemoteBrowser::hwnd() const { return impl_->window.load(); }

// The lock is released before posting, and the message carries no data. One message may take
// several answers at once; those posted for the others then find the inbox empty.
void RemoteBrowser::deliver(Listing listing) {
    {
        std::lock_guard lock(impl_->inbox_mutex);
        impl_->inbox.push_back(std::move(listing));
    }
    // Only the window thread knows which request is the latest: it sorts the answers out.
    if (HWND w = impl_->window.load()) PostMessageW(w, kDeliverMessage, 0, 0);
}

void RemoteBrowser::Impl::hide() {
    if (HWND w = window.load()) ShowWindow(w, SW_HIDE);
}

void RemoteBrowser::Impl::create_controls(HWND hwnd) {
    HFONT font = fonts.normal.get();
    back = make_button(hwnd, L"Back", kBackId, font);
    up = make_button(hwnd, L"Up", kUpId, font);
    refresh = make_button(hwnd, L"Refresh", kRefreshId, font);
    address = make_control(hwnd, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kAddressId, font,
                           WS_EX_CLIENTEDGE);
    // Shown while the address is empty: the top level.
    SendMessageW(address, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"Remote device"));
    list.create(hwnd, kListId, font);
    status =
        make_control(hwnd, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kStatusId, font);
    get_files = make_control(hwnd, L"BUTTON", L"Get files", WS_TABSTOP | BS_DEFPUSHBUTTON,
                             kGetFilesId, font);
    close = make_button(hwnd, L"Close", kCloseId, font);
    // The second action gets the focused control and returns whether it dealt with it: the address
    // opens what was typed, the list does what a double click does.
    keys = std::make_unique<DialogKeys>(hwnd, DialogKeys::Actions{[this] { hide(); },
                                                                  [this](HWND focus) {
                                                                      if (focus == address) {
                                                                          go(window_text(address));
                                                                          return true;
                                                                      }
                                                                      if (focus == list.hwnd()) {
                                                                          activate();
                                                                          return true;
                                                                      }
                                                                      return false;
                                                                  }});
    update_buttons();
}

// Places the top row from left to right and the bottom row from right to left; the address, list
// and status take what is left. The lower bounds keep a very small window from giving negative
// sizes.
void RemoteBrowser::Impl::lay_out() {
    HWND hwnd = window.load();
    RECT client;
    GetClientRect(hwnd, &client);
    HFONT font = fonts.normal.get();
    const int h = fonts.line + 12;
    int x = kMargin;
    for (HWND button : {back, up, refresh}) {
        const int w = button_width(button, font) * 3 / 4;
        MoveWindow(button, x, kMargin, w, h, TRUE);
        x += w + kGap;
    }
    // As tall as its text needs, centred on the buttons' row.
    const int address_h = fonts.line + 8;
    MoveWindow(address, x + kGap, kMargin + (h - address_h) / 2,
               std::max(40, static_cast<int>(client.right) - x - kGap - kMargin), address_h, TRUE);
    const int bottom_y = client.bottom - kMargin - h;
    const int list_top = kMargin + h + kGap + 2;
    list.move(kMargin, list_top, std::max(0, static_cast<int>(client.right) - 2 * kMargin),
              std::max(0, bottom_y - kMargin - list_top));
    const int close_w = button_width(close, font), get_w = button_width(get_files, font);
    int right = client.right - kMargin - close_w;
    MoveWindow(close, right, bottom_y, close_w, h, TRUE);
    right -= kGap + get_w;
    MoveWindow(get_files, right, bottom_y, get_w, h, TRUE);
    // `right` is now the left edge of "Get files"; taking off two margins leaves one before the
    // status and one after it.
    MoveWindow(status, kMargin, bottom_y + (h - fonts.line) / 2, std::max(0, right - 2 * kMargin),
               fonts.line + 2, TRUE);
}

// Leaves the list of visited places alone, so Back and Refresh can use it directly; go is the way
// to a new place.
void RemoteBrowser::Impl::request(std::string path) {
    set_window_text(address, path);
    list.show_message("Loading…", false);
    set_status("Loading…", false);
    const std::uint32_t id = callbacks.list ? callbacks.list(path) : 0;
    // The answer may reach deliver before this line, but it waits in the inbox until the window
    // thread handles the posted message, so the id is known by then. Without a callback the id is
    // 0.
    history.expect(id);
    // Setting a timer that is already running restarts it, so each request gets its full 20
    // seconds.
    SetTimer(window.load(), kAnswerTimer, kAnswerTimeoutMs, nullptr);
    update_buttons();
}

// By value: `path` may name an entry of the list, which the request empties.
void RemoteBrowser::Impl::go(std::string path) {
    // The place is recorded before the request, since the answer and the timeout both read
    // history.current().
    history.open(path);
    request(path);
}

void RemoteBrowser::Impl::go_back() {
    if (const auto place = history.back()) request(*place);
}

void RemoteBrowser::Impl::go_up() {
    if (const auto place = history.up_target()) go(*place);
}

void RemoteBrowser::Impl::take_answers() {
    std::vector<Listing> answers;
    {
        std::lock_guard lock(inbox_mutex);
        // Swapped out so that the lock is not held while the window is redrawn.
        answers.swap(inbox);
    }
    bool shown = false;
    // accept stands on the left so that it runs for every answer; the other way round, the first
    // one shown would keep the rest from the history.
    for (Listing& answer : answers) shown = history.accept(answer) || shown;
    if (shown) show_answer();
}

void RemoteBrowser::Impl::show_answer() {
    KillTimer(window.load(), kAnswerTimer);
    const Listing& shown = history.shown();
    // Replaces anything typed into the address while the answer was on its way.
    set_window_text(address, history.current());
    if (!shown.ok) {
        const std::string error =
            shown.error.empty() ? "The folder could not be listed." : shown.error;
        list.show_message(error, true);
        set_status(error, true);
    } else {
        list.show_entries(shown.entries);
        if (shown.entries.empty()) list.show_message("This folder is empty.", false);
    }
    update_buttons();  // and the status, from the (empty) selection
}

// A single folder, drive or place is opened; a file, or more than one entry of whatever kind, is
// fetched.
void RemoteBrowser::Impl::activate() {
    const auto chosen = list.selected();
    if (chosen.size() == 1 && chosen[0]->kind != ListingKind::File) {
        go(chosen[0]->path);
    } else if (!chosen.empty()) {
        fetch_selection();
    }
}

void RemoteBrowser::Impl::fetch_selection() {
    std::vector<std::string> paths;
    for (const ListingEntry* e : list.selected()) {
        // A whole drive is not something one fetches by a click.
        if (e->kind != ListingKind::Drive) paths.push_back(e->path);
    }
    // With only drives selected nothing is sent and the window stays open.
    if (paths.empty()) return;
    if (callbacks.fetch) callbacks.fetch(std::move(paths));
    hide();
}

// Brings the buttons and the status line in step with the history and the selection. Drives are
// left out of the count, just as fetch_selection leaves them out of the fetch.
void RemoteBrowser::Impl::update_buttons() {
    EnableWindow(back, history.can_go_back());
    EnableWindow(up, history.up_target().has_value());
    std::size_t count = 0, files = 0;
    std::uint64_t bytes = 0;
    for (const ListingEntry* e : list.selected()) {
        if (e->kind == ListingKind::Drive) continue;
        ++count;
        if (e->kind == ListingKind::File) {
            ++files;
            bytes += e->size;
        }
    }
    // Moved first because a disabled button that holds the focus would swallow the keyboard.
    if (!count && GetFocus() == get_files) SetFocus(list.hwnd());
    EnableWindow(get_files, count > 0);
    // Keeps "Loading…" or the error that request or show_answer has just written.
    if (history.loading() || !history.shown().ok) return;
    const std::size_t items = list.entries().size();
    std::string text = std::to_string(items) + (items == 1 ? " item" : " items");
    if (count > 0) {
        text += " · " + std::to_string(count) + " selected";
        // Only files add to the size: two files and a folder among ten items read "10 items · 3
        // selected (… and folders)".
        if (files > 0) text += " (" + format_size(bytes) + (files < count ? " and folders)" : ")");
    }
    set_status(text, false);
}

void RemoteBrowser::Impl::set_status(const std::string& text, bool error) {
    status_is_error = error;
    set_window_text(status, text);
    // The colour is chosen while painting, so the label is repainted even when its text stays the
    // same.
    InvalidateRect(status, nullptr, TRUE);
}

// DialogKeys sees each message first and may end it; what the switch does not finish goes on to
// DefWindowProcW.
LRESULT RemoteBrowser::Impl::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    const SIZE min_size{std::max(460, fonts.line * 32), std::max(300, fonts.line * 20)};
    if (DialogKeys::frame_message(keys.get(), message, wparam, lparam, min_size)) return 0;
    switch (message) {
        case WM_NCCREATE:
            // Stored this early because lay_out and request take the handle from `window`.
            window.store(hwnd);
            break;
        case WM_NCDESTROY:
            // The keys go while the handle still exists; clearing `window` then stops deliver from
            // posting to it.
            keys.reset();
            window.store(nullptr);
            break;
        case WM_CREATE:
            create_controls(hwnd);
            return 0;
        case WM_SIZE:
            lay_out();
            return 0;
        case kDeliverMessage:
            take_answers();
            return 0;
        case WM_TIMER:
            // Stopping a timer does not remove a WM_TIMER already in the queue, so one may arrive
            // after the answer was shown; loading() filters it out.
            if (wparam == kAnswerTimer && history.loading()) {
                // The answer is given up on: what comes later for it is stale.
                Listing timed_out;
                // `ok` stays false, so show_answer takes its error branch.
                timed_out.error = "The remote device did not answer. Try again with Refresh.";
                timed_out.path = history.current();
                timed_out.request = 0;
                // The made-up listing carries request 0, so 0 has to be the expected id before
                // accept sees it.
                history.expect(0);
                history.accept(timed_out);
                show_answer();
            }
            return 0;
        case WM_CTLCOLORSTATIC:
            // Only the status label gets its own colours. The brush belongs to the system and must
            // not be deleted.
            if (reinterpret_cast<HWND>(lparam) == status) {
                HDC dc = reinterpret_cast<HDC>(wparam);
                SetTextColor(dc, status_is_error ? kErrorText : GetSysColor(COLOR_BTNTEXT));
                SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lparam);
            if (header->hwndFrom != list.hwnd()) break;
            switch (header->code) {
                case NM_CUSTOMDRAW:
                    // The list view reads this result to learn which drawing steps to report next,
                    // so it has to be returned.
                    return list.custom_draw(reinterpret_cast<NMLVCUSTOMDRAW*>(lparam));
                case NM_DBLCLK:
                    activate();
                    return 0;
                // Sent for each item that changes, so selecting many entries runs this many times.
                case LVN_ITEMCHANGED:
                    update_buttons();
                    return 0;
                case LVN_KEYDOWN:
                    if (reinterpret_cast<NMLVKEYDOWN*>(lparam)->wVKey == VK_BACK) go_back();
                    return 0;
                default:
                    break;
            }
            break;
        }
        case WM_COMMAND:
            // The address box reports its edits through WM_COMMAND as well; they are dropped here.
            if (HIWORD(wparam) != BN_CLICKED) break;
            switch (LOWORD(wparam)) {
                case kBackId:
                    go_back();
                    return 0;
                case kUpId:
                    go_up();
                    return 0;
                case kRefreshId:
                    // Asks for the current place again, not for text typed into the address but
                    // not opened.
                    request(history.current());
                    return 0;
                case kGetFilesId:
                    fetch_selection();
                    return 0;
                case kCloseId:
                    hide();
                    return 0;
                default:
                    break;
            }
            break;
        case WM_CLOSE:
            hide();
            return 0;
        default:
            break;
    }
    // WM_NCCREATE has to get here: its result of TRUE is what lets the creation go on.
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace kelu::files
