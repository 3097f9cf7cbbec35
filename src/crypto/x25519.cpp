/*
 * Makes key pairs and shared secrets by multiplying points on Curve25519 with libgcrypt. A fresh
 * pair is random bytes passed through the same path as a stored private key.
 */
#include "crypto/x25519.h"

#include <gcrypt.h>

#include "crypto/library.h"
#include "crypto/random.h"

namespace kelu::crypto {

namespace {
// Combines all bytes before testing, so the time does not show where a non-zero byte sits.
bool is_zero(const Key& key) {
    std::uint8_t any = 0;
    for (std::uint8_t b : key) any |= b;
    return any == 0;
}
}  // namespace

std::optional<Key> x25519_public_key(const Key& private_key) {
    if (!ensure_initialized()) return std::nullopt;
    Key out{};
    // A null point means the curve's base point.
    if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out.data(), private_key.data(), nullptr) != 0)
        return std::nullopt;
    return out;
}

std::optional<KeyPair> generate_key_pair() {
    Key secret{};
    if (!random_bytes(secret)) return std::nullopt;
    auto pair = key_pair_from_private(secret);
    // The pair holds its own copy, so this one is cleared whether or not the derivation succeeded.
    wipe(secret);
    return pair;
}

std::optional<KeyPair> key_pair_from_private(const Key& private_key) {
    const auto pub = x25519_public_key(private_key);
    if (!pub) return std::nullopt;
    return KeyPair{private_key, *pub};
}

// Both sides get the same value, each from its own private key and the other's public key.
std::optional<Key> x25519(const Key& private_key, const Key& public_key) {
    if (!ensure_initialized()) return std::nullopt;
    Key out{};
    if (gcry_ecc_mul_point(GCRY_ECC_CURVE25519, out.data(), private_key.data(),
                           public_key.data()) != 0 ||
        is_zero(out))
        return std::nullopt;
    return out;
}

}  // namespace kelu::crypto
