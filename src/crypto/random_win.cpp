/*
 * Fills the span from the system-preferred generator, piece by piece.
 */
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "crypto/random.h"

namespace kelu::crypto {

bool random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The call takes a 32-bit count, so requests are capped at 1 MiB; 2.5 MiB takes three
        // calls.
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 20));
        if (!BCRYPT_SUCCESS(
                BCryptGenRandom(nullptr, out.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace kelu::crypto
