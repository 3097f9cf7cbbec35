// The long-running session runner: keeps the host side listening and runs client sessions.
#pragma once

#include "config/app_config.h"

namespace kelu::app {

int run_session_runner(config::AppConfig config);

}  // namespace kelu::app
