// X25519 key pairs and key agreement.
#pragma once

#include <optional>

#include "crypto/bytes.h"

namespace kelu::crypto {

struct KeyPair {
    Key private_key{};
    Key public_key{};
};

// The public key of a 32-byte private key (clamped as X25519 does); nullopt when the library
// fails.
std::optional<Key> x25519_public_key(const Key& private_key);
// A fresh key pair from the system's random source; nullopt when that or the library fails.
std::optional<KeyPair> generate_key_pair();
// The key pair of a stored private key.
std::optional<KeyPair> key_pair_from_private(const Key& private_key);
// The shared secret of `private_key` and the peer's `public_key`; nullopt when the library fails
// or the result is all zero (the peer sent a low-order point that forces a known secret).
std::optional<Key> x25519(const Key& private_key, const Key& public_key);

}  // namespace kelu::crypto
