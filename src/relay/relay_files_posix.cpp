/*
 * Looks up environment variables through getenv, turning an unset one into an empty string.
 */
#include <cstdlib>

#include "relay/relay_endpoint.h"
#include "relay/relay_files.h"

namespace kelu::relay {

std::string environment_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace kelu::relay
