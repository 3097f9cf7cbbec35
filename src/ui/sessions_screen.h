// The desktop window (sessions screen). Runs on the GUI thread until the window closes.
#pragma once

#include "config/app_config.h"

namespace kelu::ui {

int run_sessions_screen(config::AppConfig& config);

}  // namespace kelu::ui
