// Console helpers for the command-line forms.
#pragma once

#include "platform/windows_only.h"

#include "config/app_config.h"

namespace kelu::app {

// Attaches to the parent's console or creates one; reopens the standard streams on it and
// switches its code pages to UTF-8.
void attach_console();
void print_usage();
// Prompts and waits for one Enter; returns at once when standard input is closed.
void wait_for_enter();

// Stores the settings. A refusal is not fatal (the program runs on what it holds in memory),
// but the console says which value failed and why, so the person knows the change will not
// last. The one save-and-report of the command-line forms and the runner.
void save_or_report(const config::AppConfig& settings);

}  // namespace kelu::app
