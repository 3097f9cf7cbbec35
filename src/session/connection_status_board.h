#pragma once
// The line that tells the person at this device how its outgoing connection is going. The
// client publishes it on its thread; the sessions screen shows it. Process-wide, like the
// session flags beside it.
#include <functional>
#include <string>

namespace kelu::session {

// Replaces the line (empty: nothing to say) and tells the listener, on the calling thread.
void publish_connection_status(const std::string& line);
std::string connection_status();

// One listener at a time (the sessions screen); an empty function removes it. It is called
// after each publish with no lock held, so it may read connection_status(); it must not block
// (the screen posts itself a message).
void set_connection_status_listener(std::function<void()> listener);

}  // namespace kelu::session
