/*
 * Seals and opens texts under one key; the counter moves only on success, so both sides stay in
 * step while texts are opened in sending order.
 */
#include "crypto/noise_cipher_state.h"

#include <limits>

namespace kelu::crypto {

AeadNonce noise_nonce(std::uint64_t n) {
    AeadNonce nonce{};
    // For n = 258, nonce[4] is 2 and nonce[5] is 1.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return nonce;
}

std::optional<Bytes> CipherState::encrypt_with_ad(ByteView ad, ByteView plain) {
    if (!has_key_) return Bytes(plain.begin(), plain.end());
    if (n_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    Bytes out = aead_seal(key_, noise_nonce(n_), ad, plain);
    // Even an empty text seals to a tag, so empty means failure.
    if (out.empty()) return std::nullopt;
    ++n_;
    return out;
}

std::optional<Bytes> CipherState::decrypt_with_ad(ByteView ad, ByteView sealed) {
    if (!has_key_) return Bytes(sealed.begin(), sealed.end());
    if (n_ == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    auto plain = aead_open(key_, noise_nonce(n_), ad, sealed);
    if (plain) ++n_;
    return plain;
}

}  // namespace kelu::crypto
