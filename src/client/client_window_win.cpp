/*
 * Opens the viewer window once, then turns later size requests into resizes. Opening and resizing
 * happen on the owner thread; any other caller of ensure() on an open window leaves a packed size
 * in pending_resize_ and wakes the owner, which collects it through apply_pending_resize().
 */
#include "client/client_window_win.h"

#include <string>

#include "client/client_output.h"

namespace kelu::client {

namespace {

// Packing both sides into one word lets a single atomic carry them, so a reader never pairs a new
// width with an old height: 1920x1080 becomes 0x07800438. Each side keeps its low 16 bits.
std::uint32_t pack_size(int width, int height) {
    return (static_cast<std::uint32_t>(width) & 0xFFFF) << 16 |
           (static_cast<std::uint32_t>(height) & 0xFFFF);
}

}  // namespace

void ClientWindow::ensure(int width, int height) {
    const bool on_client_thread = on_owner_thread();
    if (open_.load()) {
        const std::uint32_t size = pack_size(width, height);
        if (on_client_thread) {
            if (size != last_resize_) {
                last_resize_ = size;
                viewer_.resize_to_remote(width, height);
            }
        } else {
            if (pending_resize_.exchange(size) != size && wake_) wake_();
        }
        return;
    }
    // The window belongs to the thread that pumps it; the client loop opens it on its next
    // round when the video thread got here first.
    if (!on_client_thread) return;
    const bool opened = viewer_.create_window("KeluDesk Viewer", width, height);
    open_.store(opened);
    if (!opened) return;
    last_resize_ = pack_size(width, height);
    if (opened_) opened_();
    const std::string size_text = std::to_string(width) + "x" + std::to_string(height);
    print_progress("[client] viewer window opened " + size_text + "\n");
    log_info("viewer window opened " + size_text);
}

// The exchange takes the request and empties the slot in one step, so a size stored just
// afterwards stays for the next round.
void ClientWindow::apply_pending_resize() {
    const std::uint32_t size = pending_resize_.exchange(0);
    if (size == 0 || !open_.load()) return;
    ensure(static_cast<int>(size >> 16), static_cast<int>(size & 0xFFFF));
}

void ClientWindow::close() {
    open_.store(false);
    viewer_.destroy_window();
}

void ClientWindow::present(const media::DecodedFrame& frame) {
    viewer_.present(frame);
    frames_presented_.fetch_add(1);
}

void ClientWindow::present_swap(media::DecodedFrame& frame) {
    viewer_.present_swap(frame);
    frames_presented_.fetch_add(1);
}

}  // namespace kelu::client
