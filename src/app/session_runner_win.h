// The long-running session runner: keeps the host side listening and runs client sessions.
#pragma once

#include "platform/windows_only.h"

#include <atomic>

#include "config/app_config.h"

namespace kelu::app {

// Asks the runner to end; cleared by the runner when it starts. Changed by exchange only.
extern std::atomic<bool> runner_stop_requested;

// Runs until runner_stop_requested is seen; returns the result of the last client session, or 1
// when the host side could not be started.
int run_session_runner(config::AppConfig config);
// Sets runner_stop_requested and returns its previous value.
bool request_runner_stop();

}  // namespace kelu::app
