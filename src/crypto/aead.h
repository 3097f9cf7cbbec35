// ChaCha20-Poly1305 as in RFC 8439: 32-byte key, 96-bit nonce, 16-byte tag after the text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "crypto/bytes.h"

namespace kelu::crypto {

inline constexpr std::size_t kAeadTagSize = 16;
inline constexpr std::size_t kAeadNonceSize = 12;
using AeadNonce = std::array<std::uint8_t, kAeadNonceSize>;

// Writes the ciphertext (plain.size() bytes) and then the tag to `out`, which must hold
// plain.size() + kAeadTagSize bytes; `out` may start where `plain` starts. False when the library
// fails.
bool aead_seal_into(const Key& key, const AeadNonce& nonce, ByteView ad, ByteView plain,
                    std::uint8_t* out);
// Reads `sealed` (ciphertext then tag) and writes the plain text (sealed.size() - 16 bytes) to
// `out`, which may start where `sealed` starts. False when the tag does not match (nothing of the
// text may then be used) or `sealed` is shorter than a tag.
bool aead_open_into(const Key& key, const AeadNonce& nonce, ByteView ad, ByteView sealed,
                    std::uint8_t* out);

Bytes aead_seal(const Key& key, const AeadNonce& nonce, ByteView ad, ByteView plain);
std::optional<Bytes> aead_open(const Key& key, const AeadNonce& nonce, ByteView ad,
                               ByteView sealed);

}  // namespace kelu::crypto
