// Console helpers for the command-line forms.
#pragma once

#include "platform/windows_only.h"

namespace kelu::app {

// Attaches to the parent's console or creates one; reopens the standard streams on it and
// switches its code pages to UTF-8.
void attach_console();
void print_usage();
// Prompts and waits for one Enter; returns at once when standard input is closed.
void wait_for_enter();

}  // namespace kelu::app
