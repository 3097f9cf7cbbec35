// The system's own text for a Windows error code, for messages a person reads.
#pragma once

#include "platform/windows_only.h"

#include <cstdint>
#include <string>

namespace kelu::platform {

// UTF-8, without the trailing line break; "unknown error" when the system has no text.
std::string system_error_text(std::uint32_t code);

}  // namespace kelu::platform
