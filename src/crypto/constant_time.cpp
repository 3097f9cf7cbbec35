#include "crypto/bytes.h"

namespace kelu::crypto {

void wipe(std::span<std::uint8_t> bytes) {
    volatile std::uint8_t* p = bytes.data();
    for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

bool equal_in_constant_time(ByteView a, ByteView b) {
    if (a.size() != b.size()) return false;
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    // Through a volatile so the loop above is not turned into an early-exit compare.
    volatile std::uint8_t result = diff;
    return result == 0;
}

}  // namespace kelu::crypto
