// Registry store. Until the registry side is in, nothing is stored: a load yields defaults.
#include "config/settings_store.h"

namespace kelu::config {

bool load_settings(AppConfig& config) {
    config = AppConfig{};
    config.ScreenshotPath = default_screenshot_folder();
    return false;
}

bool save_settings(const AppConfig&) { return false; }

}  // namespace kelu::config
