// Native build has no Pictures known folder: the documented fallback applies.
#include "config/app_config.h"

#include "platform/legacy_names.h"

namespace kelu::config {

const std::string& default_screenshot_folder() {
    static const std::string folder = platform::kFallbackScreenshotFolder;
    return folder;
}

}  // namespace kelu::config
