/*
 * Fills the span from getrandom(), looping because one call may deliver fewer bytes than asked.
 */
#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "crypto/random.h"

namespace kelu::crypto {

bool random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        // A signal interrupted the call before it delivered anything, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kelu::crypto
