#include "crypto/library.h"

#include <gcrypt.h>

#include <mutex>

namespace kelu::crypto {

bool ensure_initialized() {
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
        // The version check is what initialises the library; it must come first.
        if (!gcry_check_version(GCRYPT_VERSION)) return;
        // No secure-memory pool: keys live in ordinary memory that this program wipes itself,
        // and a pool would need privileges the program does not have.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        usable = true;
    });
    return usable;
}

}  // namespace kelu::crypto
