/*
 * Defines the shared flags, which start out false in each process.
 */
#include "session/session_flags.h"

namespace kelu::session {

std::atomic<bool> outbound_session_active{false};
std::atomic<bool> client_stop_requested{false};
std::atomic<bool> host_stop_requested{false};

}  // namespace kelu::session
