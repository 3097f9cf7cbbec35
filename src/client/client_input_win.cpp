// ClientSession's side of the viewer's mouse: a point in the window mapped to the remote screen.
// Keys go straight to the session's InputForwarder.
#include "client/client_session_win.h"
#include "client/input_tracking.h"

namespace kelu::client {

void ClientSession::on_mouse(int x, int y, int button, bool down, int wheel) {
    if (!live()) return;
    const render::ViewerWindow& viewer = links_.window.viewer();
    RemotePoint at;
    if (const auto mapped = viewer.map_to_remote(x, y)) {
        at = {mapped->first, mapped->second};
    } else {
        const auto [picture_width, picture_height] = viewer.picture_size();
        at = scale_by_client_area(x, y, viewer.client_width(), viewer.client_height(),
                                  picture_width, picture_height);
    }
    input_.mouse(at, button, down, wheel);
}

}  // namespace kelu::client
