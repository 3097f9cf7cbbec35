#include "ui/sessions_screen.h"

#include <windows.h>

namespace kelu::ui {

// The sessions screen is not part of this build yet; say so rather than exit silently.
int run_sessions_screen(config::AppConfig&) {
    MessageBoxW(nullptr,
                L"The sessions screen is not available in this build.\n\n"
                L"Start KeluDesk from a console with --host or --connect.",
                L"KeluDesk", MB_ICONINFORMATION | MB_OK);
    return 0;
}

}  // namespace kelu::ui
