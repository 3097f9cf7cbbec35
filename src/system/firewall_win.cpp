// Firewall setup. Until the elevated netsh call is in, no rules are added.
#include "system/firewall.h"

namespace kelu::system {

bool ensure_firewall_rules(platform::WindowHandle, bool) { return false; }

}  // namespace kelu::system
