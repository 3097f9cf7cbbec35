// Windows Firewall rules for the running executable, added once per executable location.
#pragma once

#include <string>

#include "platform/window_handle.h"

namespace kelu::system {

// True when the rules are known to be in place (recorded for this path, or added now).
bool ensure_firewall_rules(platform::WindowHandle owner, bool reserved);

}  // namespace kelu::system
