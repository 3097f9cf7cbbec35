// The outcome of storing the settings: success, or which value the registry refused and why,
// carried up to the screen or console that tells the person.
#pragma once

#include <cstdint>
#include <string>

#include "platform/outcome.h"

namespace kelu::config {

struct SaveFailure {
    std::string what;         // the registry value that refused, or kSettingsKeyName
    std::uint32_t error = 0;  // the Windows error code
    std::string reason;       // the system's text for it

    bool operator==(const SaveFailure&) const = default;
};

// What SaveFailure::what holds when the key itself could not be opened for writing.
inline constexpr const char* kSettingsKeyName = "the settings key";

using SaveResult = platform::Outcome<SaveFailure>;

// One line for a person: "The settings could not be saved to the registry: writing "Port"
// failed with error 5 (Access denied.)". Empty for a successful save.
std::string save_failure_text(const SaveResult& result);

}  // namespace kelu::config
