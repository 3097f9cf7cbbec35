// The viewer window as the client holds it, across sessions: the window belongs to the client
// thread, which opens it, pumps it and resizes it; the video and decoding threads present
// pictures in it and ask for a new size, which the client thread applies on its next round.
// The frames presented are counted here for the console and tests.
// Windows only; this header itself needs no <windows.h>.
#pragma once

#include "platform/windows_only.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "media/picture.h"
#include "render/viewer_window_win.h"

namespace kelu::client {

class ClientWindow {
public:
    // `opened` runs on the client thread once the window exists (it binds the callbacks and
    // sets the title).
    // `wake` (any thread) wakes the client thread to apply a size asked for.
    ClientWindow(std::function<void()> opened, std::function<void()> wake)
        : opened_(std::move(opened)), wake_(std::move(wake)) {}

    // The calling thread pumps the window from now on.
    void bind_to_this_thread() { owner_ = std::this_thread::get_id(); }
    bool on_owner_thread() const { return std::this_thread::get_id() == owner_; }

    bool is_open() const { return open_.load(); }
    // Opens the window at width x height, or resizes an open one to the remote size. From
    // another thread it only asks: the client thread opens or resizes on its next round.
    void ensure(int width, int height);
    // Client thread: applies a size the video or decoding thread asked for.
    void apply_pending_resize();
    // Client thread: handles the window's messages; false when the user closed it.
    bool pump() { return viewer_.pump_messages(); }
    // Client thread: the window goes away (the session's end or the user's close).
    void close();

    // Any thread: shows a picture and counts it.
    void present(const media::DecodedFrame& frame);
    // Any thread: shows `frame` without a copy; it comes back holding another buffer.
    void present_swap(media::DecodedFrame& frame);
    // A new session or a new stream: nothing shown, nothing counted.
    void clear_picture() { viewer_.clear_picture(); }
    void reset_count() { frames_presented_.store(0); }
    std::uint32_t frames_presented() const { return frames_presented_.load(); }

    render::ViewerWindow& viewer() { return viewer_; }
    const render::ViewerWindow& viewer() const { return viewer_; }

private:
    std::function<void()> opened_;
    std::function<void()> wake_;
    render::ViewerWindow viewer_;
    std::thread::id owner_;
    std::atomic<bool> open_{false};
    std::atomic<std::uint32_t> frames_presented_{0};
    // Sizes asked for by another thread; the client thread resizes the window, so the video
    // thread never waits on the window's messages (the client thread may be joining it).
    std::atomic<std::uint32_t> pending_resize_{0};  // width << 16 | height, 0 none
    std::uint32_t last_resize_ = 0;                 // client thread only
};

}  // namespace kelu::client
