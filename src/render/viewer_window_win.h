// The viewer: the window in which the client shows the remote screen and takes the user's
// keyboard and mouse input, with its toolbar, view modes, zoom, full screen, actions menu and
// virtual keyboard. Windows only; this header itself needs no <windows.h>.
//
// Threads: everything runs on the client thread that created the window and pumps its
// messages (the callbacks too), except present(), present_swap(), clear_picture() and
// resize_to_remote(), which may also be called from the video and decoding threads.
#pragma once

#include "platform/windows_only.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "media/picture.h"
#include "platform/window_handle.h"
#include "render/view_layout.h"

namespace kelu::render {

// What the viewer asks the client to do on the remote device.
enum class ViewerAction {
    CtrlAltDel = 1,
    TakeScreenshot = 2,
    LockRemote = 3,
    SendFiles = 4,      // choose files to send to the remote device
    GetFiles = 5,       // browse the remote device's files and fetch some
    ShowTransfers = 6,  // the transfers window
};

class ViewerWindow {
public:
    // (x, y) in client coordinates; button -1 none, 0 left, 1 right; wheel delta or 0.
    using MouseCallback = std::function<void(int, int, int, bool, int)>;
    // (code, scan, down, extended, unicode): a virtual key with its scan code, or with
    // unicode set one UTF-16 unit in code and scan 0.
    using KeyCallback = std::function<void(unsigned short, unsigned short, bool, bool, bool)>;
    using ReleaseKeysCallback = std::function<void()>;
    using PasteCallback = std::function<void()>;
    using ActionCallback = std::function<void(ViewerAction)>;
    // Files and folders dropped onto the window (full paths).
    using DropCallback = std::function<void(std::vector<std::wstring>)>;

    ViewerWindow();
    ~ViewerWindow();  // destroys the window
    ViewerWindow(const ViewerWindow&) = delete;
    ViewerWindow& operator=(const ViewerWindow&) = delete;

    // Creates the window with a client area of width x height, shows it (maximised, or full
    // screen when StartFullscreen is set) and paints it once. False when it cannot be made.
    bool create_window(const std::string& title, int width, int height);
    // Replaces the title bar's text (the client shows who it is connected to and how). Call
    // it on the window's thread. Nothing without a window.
    void set_title(const std::string& title);
    // Destroys the virtual keyboard, the menus and the window. Safe to call twice.
    void destroy_window();
    // Handles every queued message of the thread without waiting. False once the window is
    // gone (closed by the user, or a quit message was seen).
    bool pump_messages();
    bool has_window() const;
    platform::WindowHandle window_handle() const;

    // Copies the frame as the picture and repaints the rows that changed. Nothing without
    // window or pixels.
    void present(const media::DecodedFrame& frame);
    // The same without a copy: the frame is swapped in, and `frame` gets the previous
    // picture's buffer back (its content is then unspecified; the caller refills it).
    void present_swap(media::DecodedFrame& frame);
    // Forgets the picture; the window shows black below the toolbar.
    void clear_picture();
    // The link figure ("1.8 Mbit/s · 14 fps · quality 45"), shown in the toolbar while the
    // Display menu's "Show link figures" is checked. Call it on the window's thread.
    void set_link_figure(const std::string& text);
    bool link_figure_shown() const;
    void show_link_figure(bool on);
    // The remote pixel under a client-area point, or nothing outside the picture.
    std::optional<std::pair<int, int>> map_to_remote(int x, int y) const;
    // Sizes the window for a width x height client area when the remote size changed and the
    // window is neither maximised nor full screen; otherwise the user's size stays.
    void resize_to_remote(int width, int height);
    void relayout();
    // Saved as the ViewMode setting.
    void set_view_mode(config::ViewMode mode);
    // Clamped to 0.2 ... 3.0; not saved.
    void set_zoom(double factor);
    // Maximised is an ordinary maximised window; a mode without a name is Borderless.
    void enter_fullscreen(config::FullscreenMode mode);
    void leave_fullscreen();

    int client_width() const;
    int client_height() const;
    // The picture's width and height, 0 x 0 when there is none.
    std::pair<int, int> picture_size() const;
    ViewRect dest_rect() const;
    double zoom() const;
    bool fullscreen() const;
    bool keyboard_capture() const;
    bool fast_key_repeat() const;

    // Saves the current picture at full remote resolution as a PNG in `folder` (UTF-8; the
    // ScreenshotPath setting when empty). Never replaces an existing file; a failed save
    // leaves no file. On success `out_path`, when given, receives the file's path.
    // Needs COM on the calling thread.
    bool save_screenshot(const std::string& folder, std::string* out_path = nullptr) const;

    void set_mouse_callback(MouseCallback callback);
    void set_key_callback(KeyCallback callback);
    void set_release_keys_callback(ReleaseKeysCallback callback);
    void set_paste_callback(PasteCallback callback);
    void set_action_callback(ActionCallback callback);
    // Files dropped onto the window go here; without a callback the window takes no drops.
    void set_drop_callback(DropCallback callback);

    // Actions and switches, as the menus and shortcuts use them.
    void fire_action(ViewerAction action);
    void show_actions_menu(int x, int y);  // client coordinates
    void toggle_keyboard_capture();
    void toggle_fast_key_repeat();
    void toggle_virtual_keyboard();
    void refresh_action_checks();
    platform::WindowHandle keyboard_window() const;

    // A key as the local layout maps it, through the key callback.
    void send_virtual_key(unsigned short code, bool down, bool extended);
    void press_virtual_key(unsigned short code, bool extended);
    // Stops the key repeat, forgets text keys and asks the client to release every key.
    void on_focus_lost();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The viewer whose window exists, or null.
ViewerWindow* current_viewer();

}  // namespace kelu::render
