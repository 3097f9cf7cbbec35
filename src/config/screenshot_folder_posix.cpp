// Native build has no Pictures known folder: the documented fallback applies.
#include "config/app_config.h"

namespace kelu::config {

const std::string& default_screenshot_folder() {
    static const std::string folder = "KeluMate";
    return folder;
}

}  // namespace kelu::config
