// First cut: the interface compiles; the window itself follows.
#include "render/viewer_window.h"

namespace kelu::render {

struct ViewerWindow::Impl {};

ViewerWindow::ViewerWindow() : impl_(std::make_unique<Impl>()) {}
ViewerWindow::~ViewerWindow() = default;
bool ViewerWindow::create_window(const std::string&, int, int) { return false; }
void ViewerWindow::destroy_window() {}
bool ViewerWindow::pump_messages() { return false; }
bool ViewerWindow::has_window() const { return false; }
platform::WindowHandle ViewerWindow::window_handle() const { return nullptr; }
void ViewerWindow::present(const client::DecodedFrame&) {}
void ViewerWindow::clear_picture() {}
std::optional<std::pair<int, int>> ViewerWindow::map_to_remote(int, int) const { return {}; }
void ViewerWindow::resize_to_remote(int, int) {}
void ViewerWindow::relayout() {}
void ViewerWindow::set_view_mode(int) {}
void ViewerWindow::set_zoom(double) {}
void ViewerWindow::enter_fullscreen(int) {}
void ViewerWindow::leave_fullscreen() {}
int ViewerWindow::client_width() const { return 1280; }
int ViewerWindow::client_height() const { return 720; }
std::pair<int, int> ViewerWindow::picture_size() const { return {0, 0}; }
ViewRect ViewerWindow::dest_rect() const { return {}; }
double ViewerWindow::zoom() const { return 1.0; }
bool ViewerWindow::fullscreen() const { return false; }
bool ViewerWindow::keyboard_capture() const { return false; }
bool ViewerWindow::fast_key_repeat() const { return false; }
bool ViewerWindow::save_screenshot(const std::string&, std::string*) const { return false; }
void ViewerWindow::set_mouse_callback(MouseCallback) {}
void ViewerWindow::set_key_callback(KeyCallback) {}
void ViewerWindow::set_release_keys_callback(ReleaseKeysCallback) {}
void ViewerWindow::set_paste_callback(PasteCallback) {}
void ViewerWindow::set_action_callback(ActionCallback) {}
void ViewerWindow::fire_action(ViewerAction) {}
void ViewerWindow::show_actions_menu(int, int) {}
void ViewerWindow::toggle_keyboard_capture() {}
void ViewerWindow::toggle_fast_key_repeat() {}
void ViewerWindow::toggle_virtual_keyboard() {}
void ViewerWindow::refresh_action_checks() {}
platform::WindowHandle ViewerWindow::keyboard_window() const { return nullptr; }
void ViewerWindow::send_virtual_key(unsigned short, bool, bool) {}
void ViewerWindow::press_virtual_key(unsigned short, bool) {}
void ViewerWindow::on_focus_lost() {}
ViewerWindow* current_viewer() { return nullptr; }

}  // namespace kelu::render
