/*
 * Reads an environment variable; an unset one gives empty text, as std::string cannot take null.
 */
#include <cstdlib>

#include "platform/environment.h"

namespace kelu::platform {

std::string environment_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace kelu::platform
