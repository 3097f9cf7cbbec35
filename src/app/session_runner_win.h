// The long-running session runner: keeps the host side listening and runs client sessions.
#pragma once

#include "platform/windows_only.h"

#include <atomic>

#include "config/app_config.h"

namespace kelu::app {

// Asks the runner to end; cleared by the runner when it starts. Changed by exchange only.
extern std::atomic<bool> runner_stop_requested;

// Who runs the runner. When this device cannot listen on its port, a console form ends; the
// sessions screen's runner goes on without the host side (sessions this device starts still
// work, and saving another port restarts it).
enum class RunnerFrom { Console, SessionsScreen };

// Runs until runner_stop_requested is seen; returns the result of the last client session, or 1
// when the host side could not be started.
int run_session_runner(config::AppConfig config, RunnerFrom from = RunnerFrom::Console);
// Sets runner_stop_requested and returns its previous value.
bool request_runner_stop();

}  // namespace kelu::app
