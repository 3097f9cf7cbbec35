// The small modal window in which the owner types the unattended-access password twice.
#pragma once

#include <string>

#include "platform/window_handle.h"
#include "ui/password_prompt.h"

namespace kelu::ui {

// Runs the prompt (with its own message loop) while `owner` is disabled. True when the user
// confirmed a non-empty password, which is then in `password` (UTF-8); false when the prompt
// was cancelled, closed or could not be created.
bool prompt_unattended_password(platform::WindowHandle owner, std::string& password);

}  // namespace kelu::ui
