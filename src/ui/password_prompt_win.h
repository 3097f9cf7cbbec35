// The small modal window in which the owner types the unattended-access password twice.
#pragma once

#include "platform/windows_only.h"

#include <string>

#include "platform/window_handle.h"

namespace kelu::ui {

inline constexpr int kPasswordBoxId = 6016;
inline constexpr int kPasswordConfirmBoxId = 6017;
inline constexpr int kPasswordOkId = 6018;
inline constexpr int kPasswordCancelId = 6019;

// Runs the prompt (with its own message loop) while `owner` is disabled. True when the user
// confirmed a non-empty password, which is then in `password` (UTF-8); false when the prompt
// was cancelled, closed or could not be created.
bool prompt_unattended_password(platform::WindowHandle owner, std::string& password);

}  // namespace kelu::ui
