/*
 * Builds the one-line message for a failed save; comparing `what` with kSettingsKeyName decides
 * whether it speaks of opening the key or writing a value.
 */
#include "settings/save_result.h"

namespace kelu::config {

std::string save_failure_text(const SaveResult& result) {
    if (result) return {};
    const SaveFailure& f = *result.failure();
    const std::string step =
        f.what == kSettingsKeyName ? "opening " + f.what : "writing \"" + f.what + "\"";
    return "The settings could not be saved to the registry: " + step + " failed with error " +
           std::to_string(f.error) + " (" + f.reason + ")";
}

}  // namespace kelu::config
