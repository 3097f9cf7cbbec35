// Start-up of the cryptography library. Every function of this folder calls it itself; callers
// never need to.
#pragma once

namespace kelu::crypto {

// Initialises the library once per process, from any thread; false when it cannot be used
// (a library older than the one this program was built against).
bool ensure_initialized();

}  // namespace kelu::crypto
