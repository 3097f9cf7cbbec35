// The viewer's state, shared by the files that make up the viewer window.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "render/picture_buffer.h"
#include "render/viewer_fullscreen_win.h"
#include "render/viewer_toolbar_win.h"
#include "render/viewer_window_win.h"

namespace kelu::render {

inline constexpr UINT_PTR kRepeatTimerId = 7001;
inline constexpr UINT kRepeatPeriodMs = 28;
inline constexpr std::int64_t kRepeatDelayNs = 280'000'000;

// Menu command identifiers.
enum : UINT {
    kCmdCtrlAltDel = 5002,
    kCmdScreenshot = 5003,
    kCmdLockRemote = 5004,
    kCmdSendFiles = 5005,
    kCmdGetFiles = 5006,
    kCmdTransfers = 5007,
    kCmdKeyboardCapture = 5009,
    kCmdVirtualKeyboard = 5010,
    kCmdFastKeyRepeat = 5011,
    kCmdFullscreen = 5100,
    kCmdOriginal = 5101,
    kCmdShrink = 5102,
    kCmdStretch = 5103,
    kCmdLinkFigure = 5104,
};

struct ViewerWindow::Impl {
    explicit Impl(ViewerWindow& o) : owner(o) {}

    ViewerWindow& owner;

    // Read by present() on the video thread, written on the client thread.
    std::atomic<HWND> hwnd{nullptr};
    HMENU actions_menu = nullptr;
    HMENU display_menu = nullptr;
    HWND keyboard_hwnd = nullptr;
    ViewerToolbar toolbar;

    FullscreenWindow fullscreen_window;
    bool caption_buttons_visible = false;
    bool tracking_leave = false;

    bool keyboard_capture = false;
    bool fast_key_repeat = false;
    // The toolbar's link figure: client thread only.
    bool link_figure_shown = false;
    std::wstring link_figure;
    void invalidate_toolbar() const;

    // Keys whose press produced text (sent as characters), and keys whose press was a local
    // shortcut: the release of either is not forwarded.
    std::array<bool, 256> char_keys{};
    std::array<bool, 256> shortcut_keys{};
    // A right press went to the host, so its release must follow even with Shift held.
    bool right_forwarded = false;

    bool repeat_active = false;
    std::uint16_t repeat_code = 0;
    std::uint16_t repeat_scan = 0;
    bool repeat_extended = false;
    std::int64_t repeat_started = 0;  // steady clock, ns
    UINT_PTR repeat_timer = 0;

    bool shift_latched = false;
    bool ctrl_latched = false;
    bool alt_latched = false;
    bool win_latched = false;

    std::atomic<int> client_width{1280};
    std::atomic<int> client_height{720};

    MouseCallback mouse_cb;
    KeyCallback key_cb;
    ReleaseKeysCallback release_keys_cb;
    PasteCallback paste_cb;
    ActionCallback action_cb;
    DropCallback drop_cb;

    // Guards everything below. Lock order: picture_lock, then the AppConfig lock (relayout
    // reads the view mode), then the log lock. Nothing else is taken while it is held.
    mutable std::mutex picture_lock;
    PictureBuffer picture;
    ViewRect dest_rect;
    double zoom = 1.0;
    // The remote size last asked for by resize_to_remote.
    int remote_width = 0;
    int remote_height = 0;

    // The composed window (toolbar, picture, black borders) that painting copies from; it
    // lives until the client area's size changes. Client thread only.
    HDC back_dc = nullptr;
    HBITMAP back_bitmap = nullptr;
    HGDIOBJ back_previous = nullptr;
    int back_width = 0;
    int back_height = 0;

    // Client thread helpers.
    void relayout_locked();
    void read_client_size();
    void invalidate() const;
    // After a new picture: repaints what it changed, or everything when the layout moved.
    void invalidate_picture(const ChangedRows& rows, const ViewRect& before);
    void paint();
    // Makes the back buffer W x H when it is not; false when GDI refuses.
    bool ensure_back_buffer(HDC window_dc, int W, int H);
    void release_back_buffer();
    // Where the toolbar's buttons are now (the caption buttons show in full screen only).
    ToolbarLayout toolbar_now() const;
    LRESULT handle_message(HWND w, UINT msg, WPARAM wp, LPARAM lp);
    bool handle_shortcut(WPARAM code);
    bool handle_key_message(UINT msg, WPARAM wp, LPARAM lp);
    // True when the toolbar took the message.
    bool handle_toolbar_mouse(UINT msg, WPARAM wp, int x, int y);
    void handle_mouse_message(UINT msg, WPARAM wp, int x, int y);
    void on_repeat_timer();
    void stop_repeat();
    void stop_repeat_for(std::uint16_t code);
    void on_focus_lost();
    void build_actions_menu();
    void build_display_menu();
    void refresh_display_checks();
    void on_command(UINT id);
    void on_drop_files(HDROP drop);
    void show_display_menu(int x, int y);
    void on_virtual_key_button(int id);
    void clear_latches();
};

// Stores one setting in the process-wide record and saves the record to the registry.
void store_setting(const std::function<void(config::AppConfig&)>& change);

}  // namespace kelu::render
