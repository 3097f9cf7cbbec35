#include "app/session_runner.h"

#include <cstdio>

#include "app/console_win.h"
#include "platform/version.h"

namespace kelu::app {

// Host and client sessions are not part of this build yet: the settings the command line set
// are saved by the caller; say plainly that no session runs.
int run_session_runner(config::AppConfig) {
    attach_console();
    std::printf("KeluMate v%s\n", platform::kVersion);
    std::fflush(stdout);
    std::fputs("Sessions are not available in this build.\n", stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace kelu::app
