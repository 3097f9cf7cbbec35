// The desktop window (sessions screen). Runs on the GUI thread until the window closes.
#pragma once

#include "platform/windows_only.h"

#include "config/app_config.h"
#include "ui/sessions_screen.h"

namespace kelu::ui {

// Shows the window for `config` (may be null: commands that need it then do nothing), starts
// the runner worker once the window is up, and returns 0 after the window has closed and the
// worker has stopped. COM must already be initialised on the calling thread.
int run_sessions_screen(config::AppConfig* config, const SessionRunnerHooks& runner);

}  // namespace kelu::ui
