#pragma once
// Process-wide flags that tie the host side, the client side and the runner together.
// Every one is an atomic boolean changed by exchange; none is guarded by a lock.
#include <atomic>

namespace kelu::session {

// Set while this process controls another device; the host refuses handshakes as busy.
extern std::atomic<bool> outbound_session_active;
// Set when the user closed the viewer; the runner clears it before and after each client run.
// The host also refuses handshakes as busy while it is set.
extern std::atomic<bool> client_stop_requested;
// Asks the running HostApp::run to end; raised by the runner when it stops.
extern std::atomic<bool> host_stop_requested;

}  // namespace kelu::session
