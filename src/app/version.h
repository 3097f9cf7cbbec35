/*
 * Holds the version text as one inline constant for its includers.
 */
#pragma once

namespace kelu::app {
inline constexpr const char* kVersion = "12.1";
}
