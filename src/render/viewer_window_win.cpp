// The viewer window: creation, the message pump, the picture, the toolbar and full screen.
// Layout and painting are in viewer_paint_win.cpp, input in viewer_input_win.cpp, menus in
// viewer_actions_win.cpp, the virtual keyboard in virtual_keyboard_win.cpp.
#include <windowsx.h>

#include <algorithm>
#include <climits>

#include "settings/settings_store_win.h"
#include "platform/legacy_names.h"
#include "platform/wide_text_win.h"
#include "render/png_file_win.h"
#include "render/viewer_impl_win.h"

namespace kelu::render {
namespace {

// Owns the viewer window's life and routes its messages. create_window makes the window and stores
// its handle; pump_messages then dispatches the thread's queue to viewer_window_proc, which passes
// the messages on to Impl::handle_message. Frames enter through present or present_swap, which
// change the picture and its layout under picture_lock and invalidate after releasing it, so the
// drawing happens later in WM_PAINT. Changes of zoom, view mode and full screen go the same way:
// new layout first, then a repaint. destroy_window takes the window, menus and toolbar down and is
// also what a quit message leads to.
constexpr const wchar_t* kViewerClass = platform::kViewerWindowClass;

// The state of the viewer whose window exists. Set and cleared on the client thread; the
// window procedure runs there too.
std::atomic<ViewerWindow::Impl*> g_current_viewer{nullptr};

ViewerWindow::Impl* current_impl() { return g_current_viewer.load(); }

LRESULT CALLBACK viewer_window_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    ViewerWindow::Impl* impl = current_impl();
    // hwnd is still null while CreateWindowExW runs, so the creation messages fail this test and
    // get default handling. The same holds for what arrives after WM_NCDESTROY has cleared hwnd.
    if (impl == nullptr || impl->hwnd.load() != w) {
        if (msg == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(w, msg, wp, lp);
    }
    return impl->handle_message(w, msg, wp, lp);
}

bool register_viewer_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = viewer_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kViewerClass;
    // The class stays registered after a viewer closes, so a second viewer in the same process
    // finds it there, and that counts as success.
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

// Applies the change inside update and returns a copy of the whole configuration from it. The save
// then works on that copy after update has returned.
void store_setting(const std::function<void(config::AppConfig&)>& change) {
    const config::AppConfig copy = config::app_config().update([&](config::AppConfig& c) {
        change(c);
        return c;
    });
    // The change holds for this session either way; a failed save is logged by the store.
    static_cast<void>(config::save_settings(copy));
}

ViewerWindow* current_viewer() {
    ViewerWindow::Impl* impl = g_current_viewer.load();
    return impl != nullptr ? &impl->owner : nullptr;
}

ViewerWindow::ViewerWindow() : impl_(std::make_unique<Impl>(*this)) {}

// The window has to go while impl_ still exists: DestroyWindow sends messages that handle_message
// answers with Impl's state.
ViewerWindow::~ViewerWindow() { destroy_window(); }

void ViewerWindow::set_title(const std::string& title) {
    HWND w = impl_->hwnd.load();
    if (w != nullptr) SetWindowTextW(w, platform::to_wide(title).c_str());
}

bool ViewerWindow::create_window(const std::string& title, int width, int height) {
    Impl& s = *impl_;
    // A second call keeps the existing window and ignores the new title and size.
    if (s.hwnd.load() != nullptr) return true;
    g_current_viewer = impl_.get();
    if (!register_viewer_class()) return false;

    RECT r{0, 0, width, height};
    // Turns the wanted client area into the outer size. The frame grows to the left and top as
    // well, so the size is a difference: with side borders of 8 pixels, a width of 1280 gives left
    // -8 and right 1288, which is 1296 in all.
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND w = CreateWindowExW(0, kViewerClass, platform::to_wide(title).c_str(), WS_OVERLAPPEDWINDOW,
                             CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left, r.bottom - r.top,
                             nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (w == nullptr) return false;
    // From here on handle_message gets the window's messages, so the WM_SIZE that showing the
    // window causes below already reads the client size and lays out the picture.
    s.hwnd = w;
    if (s.drop_cb) DragAcceptFiles(w, TRUE);
    s.toolbar.create();

    s.build_actions_menu();
    s.build_display_menu();

    const config::AppConfig cfg = config::app_config().snapshot();
    s.keyboard_capture = cfg.KeyboardCapture;
    s.fast_key_repeat = cfg.FastKeyRepeat;
    if (s.keyboard_capture) SetFocus(w);

    refresh_action_checks();
    s.refresh_display_checks();
    s.read_client_size();

    if (cfg.StartFullscreen) {
        enter_fullscreen(cfg.FullscreenMode);
    } else {
        ShowWindow(w, SW_SHOWMAXIMIZED);
    }
    if (s.keyboard_capture) SetFocus(w);
    UpdateWindow(w);
    return true;
}

void ViewerWindow::destroy_window() {
    Impl& s = *impl_;
    // Read once at the start, because WM_NCDESTROY sets hwnd to null inside the DestroyWindow call
    // below. The test before the actions menu is destroyed needs the value from before that.
    HWND w = s.hwnd.load();
    if (s.keyboard_hwnd != nullptr) {
        HWND k = s.keyboard_hwnd;
        // Cleared before the call, so that the keyboard window's own WM_DESTROY no longer matches
        // keyboard_hwnd and leaves the Impl alone.
        s.keyboard_hwnd = nullptr;
        DestroyWindow(k);
    }
    s.clear_latches();
    s.stop_repeat();
    if (w != nullptr) {
        // The menu bar and the actions menu on it go with the window; the display menu not.
        if (IsWindow(w)) {
            DestroyWindow(w);
            // The quit message that the destroy posted is for this window's loop only: left in
            // the queue it would close the next viewer this thread opens at its first pump.
            MSG quit;
            PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        }
        s.hwnd = nullptr;
    }
    if (s.display_menu != nullptr) DestroyMenu(s.display_menu);
    // Freed by hand only when there was no window on entry; otherwise it went with the menu bar.
    // After a close by the user both hwnd and actions_menu are already null, so it is not freed
    // twice.
    if (s.actions_menu != nullptr && w == nullptr) DestroyMenu(s.actions_menu);
    s.display_menu = nullptr;
    s.actions_menu = nullptr;
    s.toolbar.release();
    s.fullscreen_window.forget();
    s.caption_buttons_visible = false;
    s.tracking_leave = false;
    Impl* self = impl_.get();
    // Clears the global only if it still points to this viewer; another viewer created since then
    // keeps its entry. The exchange writes the value it found into its first argument on failure,
    // hence the local variable.
    g_current_viewer.compare_exchange_strong(self, nullptr);
}

bool ViewerWindow::pump_messages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Closing by the user ends here: WM_CLOSE gets default handling, which destroys the
        // window, and WM_DESTROY posts the quit message. The window is gone by then, and
        // destroy_window cleans up what is left, such as the display menu and the toolbar.
        if (msg.message == WM_QUIT) {
            destroy_window();
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    HWND w = impl_->hwnd.load();
    return w != nullptr && IsWindow(w);
}

bool ViewerWindow::has_window() const {
    HWND w = impl_->hwnd.load();
    return w != nullptr && IsWindow(w);
}

platform::WindowHandle ViewerWindow::window_handle() const { return impl_->hwnd.load(); }

void ViewerWindow::present(const media::DecodedFrame& frame) {
    Impl& s = *impl_;
    if (s.hwnd.load() == nullptr || !PictureBuffer::acceptable(frame)) return;
    ChangedRows rows;
    ViewRect before;
    {
        std::lock_guard<std::mutex> lock(s.picture_lock);
        // Copied before relayout_locked can change it, because invalidate_picture needs the old
        // position together with the changed rows.
        before = s.dest_rect;
        rows = s.picture.store(frame);
        s.relayout_locked();
    }
    s.invalidate_picture(rows, before);
}

void ViewerWindow::present_swap(media::DecodedFrame& frame) {
    Impl& s = *impl_;
    // Both tests come before the swap, so on this return the caller still has its own frame,
    // unchanged.
    if (s.hwnd.load() == nullptr || !PictureBuffer::acceptable(frame)) return;
    ChangedRows rows;
    ViewRect before;
    {
        std::lock_guard<std::mutex> lock(s.picture_lock);
        before = s.dest_rect;
        rows = s.picture.swap_in(frame);
        s.relayout_locked();
    }
    s.invalidate_picture(rows, before);
}

void ViewerWindow::clear_picture() {
    Impl& s = *impl_;
    {
        std::lock_guard<std::mutex> lock(s.picture_lock);
        s.picture.clear();
        // The picture and its rectangle are emptied under one lock, so map_to_remote cannot see an
        // old rectangle with no picture in it.
        s.dest_rect.width = 0;
        s.dest_rect.height = 0;
    }
    s.invalidate();
}

std::optional<std::pair<int, int>> ViewerWindow::map_to_remote(int x, int y) const {
    std::lock_guard<std::mutex> lock(impl_->picture_lock);
    return map_point_to_remote(impl_->dest_rect, impl_->picture.width(), impl_->picture.height(), x,
                               y);
}

void ViewerWindow::resize_to_remote(int width, int height) {
    Impl& s = *impl_;
    HWND w = s.hwnd.load();
    if (w == nullptr || width <= 0 || height <= 0) return;
    {
        std::lock_guard<std::mutex> lock(s.picture_lock);
        // Only a change of the remote size may resize the window. The new size is noted even when
        // the window is maximised: if the same size comes again after the window was restored, it
        // is no change and the user's size stays.
        if (width == s.remote_width && height == s.remote_height) return;
        s.remote_width = width;
        s.remote_height = height;
    }
    // The user's maximised or full-screen window keeps its size.
    if (s.fullscreen_window.active() || IsZoomed(w) || IsIconic(w)) return;
    RECT r{0, 0, width, height};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, GetMenu(w) != nullptr, 0);
    int ww = r.right - r.left;
    int wh = r.bottom - r.top;
    // Never larger than the work area of the window's monitor.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &mi)) {
        // The limit applies to the outer size, frame included. A remote screen of 3840 x 2160 on a
        // monitor with a work area of 1920 x 1040 gives a window of 1920 x 1040.
        ww = std::min<int>(ww, mi.rcWork.right - mi.rcWork.left);
        wh = std::min<int>(wh, mi.rcWork.bottom - mi.rcWork.top);
    }
    UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    // From the video thread, do not wait for the client thread to handle the resize.
    if (GetWindowThreadProcessId(w, nullptr) != GetCurrentThreadId()) flags |= SWP_ASYNCWINDOWPOS;
    SetWindowPos(w, nullptr, 0, 0, ww, wh, flags);
    // After an asynchronous request the window may still have its old size here; WM_SIZE then
    // reads the new one on the client thread.
    if ((flags & SWP_ASYNCWINDOWPOS) == 0) s.read_client_size();
}

// Takes picture_lock, which is not recursive, so code that already holds the lock must call
// relayout_locked or it would deadlock.
void ViewerWindow::relayout() {
    std::lock_guard<std::mutex> lock(impl_->picture_lock);
    impl_->relayout_locked();
}

void ViewerWindow::set_view_mode(config::ViewMode mode) {
    // The layout is not handed the mode, so the setting must be stored before relayout runs.
    store_setting([mode](config::AppConfig& c) { c.ViewMode = mode; });
    relayout();
    impl_->invalidate();
    impl_->refresh_display_checks();
}

void ViewerWindow::set_zoom(double factor) {
    Impl& s = *impl_;
    const double z = clamp_zoom(factor);
    {
        std::lock_guard<std::mutex> lock(s.picture_lock);
        // Compared after clamping: at the upper limit of 3.0 a further zoom in comes out as 3.0
        // again and returns without a new layout or repaint.
        if (z == s.zoom) return;
        s.zoom = z;
        s.relayout_locked();
    }
    s.invalidate();
}

void ViewerWindow::enter_fullscreen(config::FullscreenMode mode) {
    Impl& s = *impl_;
    HWND w = s.hwnd.load();
    if (w == nullptr) return;
    if (mode == config::FullscreenMode::Maximised) {
        // Does nothing unless full screen is active. It comes first so that the window is an
        // ordinary one again when it is maximised.
        leave_fullscreen();
        ShowWindow(w, SW_SHOWMAXIMIZED);
        return;
    }
    s.fullscreen_window.enter(w, mode == config::FullscreenMode::BorderlessTopmost);
    // The layout depends on the client size, so the size is read after the window has changed and
    // before relayout.
    s.read_client_size();
    relayout();
    s.invalidate();
}

void ViewerWindow::leave_fullscreen() {
    Impl& s = *impl_;
    HWND w = s.hwnd.load();
    if (w == nullptr || !s.fullscreen_window.active()) return;
    s.fullscreen_window.leave(w);
    s.caption_buttons_visible = false;
    s.read_client_size();
    relayout();
    s.invalidate();
}

int ViewerWindow::client_width() const { return impl_->client_width.load(); }
int ViewerWindow::client_height() const { return impl_->client_height.load(); }

std::pair<int, int> ViewerWindow::picture_size() const {
    // One lock for both values, so that width and height belong to the same frame even while
    // another thread presents the next.
    std::lock_guard<std::mutex> lock(impl_->picture_lock);
    return {impl_->picture.width(), impl_->picture.height()};
}

ViewRect ViewerWindow::dest_rect() const {
    std::lock_guard<std::mutex> lock(impl_->picture_lock);
    return impl_->dest_rect;
}

double ViewerWindow::zoom() const {
    std::lock_guard<std::mutex> lock(impl_->picture_lock);
    return impl_->zoom;
}

bool ViewerWindow::fullscreen() const { return impl_->fullscreen_window.active(); }
bool ViewerWindow::keyboard_capture() const { return impl_->keyboard_capture; }
bool ViewerWindow::fast_key_repeat() const { return impl_->fast_key_repeat; }

bool ViewerWindow::save_screenshot(const std::string& folder, std::string* out_path) const {
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    int stride = 0;
    {
        std::lock_guard<std::mutex> lock(impl_->picture_lock);
        const media::Picture& picture = impl_->picture.front();
        if (picture.empty()) return false;
        // Copies the pixels so that the lock is free again before the PNG is written. Encoding
        // under the lock would hold up present on the video thread and every new layout.
        pixels = picture.pixels;
        width = static_cast<int>(picture.width);
        height = static_cast<int>(picture.height);
        stride = static_cast<int>(picture.row_bytes());
    }
    std::string target = folder;
    if (target.empty()) {
        target =
            config::app_config().read([](const config::AppConfig& c) { return c.ScreenshotPath; });
    }
    if (target.empty()) return false;
    return save_png_in_folder(target, static_cast<std::uint32_t>(width),
                              static_cast<std::uint32_t>(height),
                              static_cast<std::uint32_t>(stride), pixels, out_path);
}

void ViewerWindow::set_mouse_callback(MouseCallback callback) {
    impl_->mouse_cb = std::move(callback);
}
void ViewerWindow::set_key_callback(KeyCallback callback) { impl_->key_cb = std::move(callback); }
void ViewerWindow::set_release_keys_callback(ReleaseKeysCallback callback) {
    impl_->release_keys_cb = std::move(callback);
}
void ViewerWindow::set_paste_callback(PasteCallback callback) {
    impl_->paste_cb = std::move(callback);
}
void ViewerWindow::set_action_callback(ActionCallback callback) {
    impl_->action_cb = std::move(callback);
}

// ---- Impl: the window procedure ----

LRESULT ViewerWindow::Impl::handle_message(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            // The window is gone: nothing may be drawn into it or sized any more.
            hwnd = nullptr;
            release_back_buffer();
            // The virtual keyboard is owned by this window, and Windows destroys owned windows
            // before their owner, so the handle is already dead.
            keyboard_hwnd = nullptr;
            repeat_timer = 0;
            repeat_active = false;
            // Its menu bar, and the actions menu on it, went with it.
            actions_menu = nullptr;
            return DefWindowProcW(w, msg, wp, lp);
        case WM_ACTIVATE:
            // Switching to another program can bring WM_ACTIVATE, WM_ACTIVATEAPP and WM_KILLFOCUS
            // one after another, so on_focus_lost has to bear being called several times in a row.
            if (LOWORD(wp) == WA_INACTIVE) on_focus_lost();
            return DefWindowProcW(w, msg, wp, lp);
        case WM_ACTIVATEAPP:
            if (wp == FALSE) on_focus_lost();
            return DefWindowProcW(w, msg, wp, lp);
        case WM_KILLFOCUS:
            on_focus_lost();
            return DefWindowProcW(w, msg, wp, lp);
        case WM_KEYDOWN:
            if (handle_shortcut(wp)) return 0;
            [[fallthrough]];
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_SYSCHAR:
        case WM_DEADCHAR:
        case WM_SYSDEADCHAR:
        case WM_UNICHAR:
            // The release of a key marked in shortcut_keys is swallowed and the mark removed;
            // otherwise the key handling below would get a key up for a press that was used as a
            // shortcut. The bound on wp protects the array index.
            if (msg == WM_KEYUP && wp < 256 && shortcut_keys[wp]) {
                shortcut_keys[wp] = false;
                return 0;
            }
            if (handle_key_message(msg, wp, lp)) {
                // UNICODE_NOCHAR is a sender's question whether the window takes WM_UNICHAR at
                // all, and TRUE means yes.
                return (msg == WM_UNICHAR && wp == UNICODE_NOCHAR) ? TRUE : 0;
            }
            return DefWindowProcW(w, msg, wp, lp);
        case WM_SIZE: {
            {
                // Size and layout change under one hold of the lock, so a frame presented
                // meanwhile is laid out before both or after both. The inner block ends the hold
                // before the repaint request.
                std::lock_guard<std::mutex> lock(picture_lock);
                read_client_size();
                relayout_locked();
            }
            invalidate();
            return DefWindowProcW(w, msg, wp, lp);
        }
        case WM_ERASEBKGND:
            // Tells Windows that the background is done, so the class's black brush does not flash
            // up before each repaint. paint must therefore cover the whole invalid area itself.
            return 1;
        case WM_PAINT:
            paint();
            return 0;
        case WM_COMMAND:
            on_command(LOWORD(wp));
            return 0;
        case WM_DROPFILES:
            on_drop_files(reinterpret_cast<HDROP>(wp));
            return 0;
        case WM_TIMER:
            if (wp == kRepeatTimerId) {
                on_repeat_timer();
                return 0;
            }
            return DefWindowProcW(w, msg, wp, lp);
        case WM_MOUSELEAVE:
            // A leave request ends with its one WM_MOUSELEAVE, so the next mouse move in full
            // screen has to ask again.
            tracking_leave = false;
            if (caption_buttons_visible) {
                caption_buttons_visible = false;
                RECT strip{0, 0, client_width, kToolbarHeight};
                InvalidateRect(w, &strip, FALSE);
            }
            return 0;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
        case WM_XBUTTONDBLCLK:
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL: {
            // These macros keep the sign. A drag can leave the window to the left, and LOWORD
            // would turn an x of -5 into 65531.
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            // Wheel positions come in screen coordinates.
            if (msg == WM_MOUSEWHEEL || msg == WM_MOUSEHWHEEL) ScreenToClient(w, &p);
            if (!handle_toolbar_mouse(msg, wp, p.x, p.y)) handle_mouse_message(msg, wp, p.x, p.y);
            return (msg == WM_XBUTTONDOWN || msg == WM_XBUTTONUP) ? TRUE : 0;
        }
        default:
            return DefWindowProcW(w, msg, wp, lp);
    }
}

// Returns true when the toolbar has used up the message; on false the caller passes it on as input
// to the picture.
bool ViewerWindow::Impl::handle_toolbar_mouse(UINT msg, WPARAM, int x, int y) {
    HWND w = hwnd.load();
    if (fullscreen_window.active() && msg == WM_MOUSEMOVE) {
        if (!tracking_leave) {
            TRACKMOUSEEVENT t{};
            t.cbSize = sizeof t;
            t.dwFlags = TME_LEAVE;
            t.hwndTrack = w;
            tracking_leave = TrackMouseEvent(&t) != FALSE;
        }
        bool visible = caption_buttons_visible;
        // Rows 0 to 6 show the caption buttons, row 33 and below hide them, and in between they
        // stay as they are, so they do not flicker at an edge. Coming down from row 5 to 20 they
        // stay visible; coming up from 40 to 20 they stay hidden.
        if (y >= 0 && y <= 6) visible = true;
        if (y >= 33) visible = false;
        if (visible != caption_buttons_visible) {
            caption_buttons_visible = visible;
            RECT strip{0, 0, client_width, kToolbarHeight};
            InvalidateRect(w, &strip, FALSE);
        }
    }
    if (y >= kToolbarHeight) return false;
    const bool is_release =
        msg == WM_LBUTTONUP || msg == WM_RBUTTONUP || msg == WM_MBUTTONUP || msg == WM_XBUTTONUP;
    // A drag that started in the picture ends there, wherever the pointer is.
    if (is_release && GetCapture() == w) return false;
    // Buttons act when the left button is released. Other mouse messages over the toolbar stop
    // here and are not passed on as input to the picture.
    if (msg != WM_LBUTTONUP) return true;

    switch (toolbar_button_at(toolbar_now(), x, y)) {
        case ToolbarButton::Minimize:
            ShowWindow(w, SW_MINIMIZE);
            break;
        case ToolbarButton::Restore:
            owner.leave_fullscreen();
            ShowWindow(w, SW_SHOWNORMAL);
            read_client_size();
            owner.relayout();
            invalidate();
            break;
        case ToolbarButton::Close:
            // Posted rather than sent, so the window is destroyed from the message loop after this
            // handler has returned and not while it still runs.
            PostMessageW(w, WM_CLOSE, 0, 0);
            break;
        case ToolbarButton::Actions:
            owner.show_actions_menu(x, y + kToolbarHeight);
            break;
        case ToolbarButton::Display:
            show_display_menu(x, y + kToolbarHeight);
            break;
        case ToolbarButton::ZoomIn:
            owner.set_zoom(owner.zoom() * kZoomStep);
            break;
        case ToolbarButton::ZoomOut:
            owner.set_zoom(owner.zoom() / kZoomStep);
            break;
        case ToolbarButton::None:
            break;
    }
    return true;
}

}  // namespace kelu::render
