// The program's version text, from the project version in CMake (one place only).
#pragma once

namespace kelu::platform {
inline constexpr const char* kVersion = KELU_VERSION;
}
