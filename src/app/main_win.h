// Program entry: dispatch of the five start forms.
#pragma once

#include "platform/windows_only.h"

namespace kelu::app {

// argv holds UTF-8 texts; argv[0] is the program path. Returns the process exit code.
int main(int argc, char** argv);
int run_desktop_ui(bool reset_to_sessions);

}  // namespace kelu::app
