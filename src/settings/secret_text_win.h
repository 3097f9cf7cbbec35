// Secrets kept in the registry as text, protected for the current Windows user.
#pragma once

#include "platform/windows_only.h"

#include <string>
#include <string_view>

namespace kelu::config {

// Marks the protected form; a stored text without it was written in the clear by an older
// version and is taken as it is.
inline constexpr std::string_view kProtectedTextMarker = "dpapi1:";

// The marker followed by the base64 of the data-protection blob. An empty text stays empty;
// empty too when protection fails (a secret is never stored in the clear).
std::string protect_secret_text(std::string_view plain);
// The plain text of a stored value: unprotected when marked (empty when that fails, for example
// under another user), else the value itself.
std::string reveal_secret_text(std::string_view stored);

}  // namespace kelu::config
