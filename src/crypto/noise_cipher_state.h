// Noise CipherState with ChaCha20-Poly1305: a key (or none yet) and the nonce counter.
#pragma once

#include <cstdint>
#include <optional>

#include "crypto/aead.h"
#include "crypto/bytes.h"

namespace kelu::crypto {

// The 96-bit nonce for counter n: four zero bytes, then n little-endian.
AeadNonce noise_nonce(std::uint64_t n);

class CipherState {
public:
    CipherState() = default;
    explicit CipherState(const Key& key) { initialize_key(key); }
    ~CipherState() { wipe(key_); }
    CipherState(const CipherState&) = default;
    CipherState& operator=(const CipherState&) = default;

    void initialize_key(const Key& key) {
        key_ = key;
        has_key_ = true;
        n_ = 0;
    }
    bool has_key() const { return has_key_; }
    const Key& key() const { return key_; }

    // With a key: the sealed text under the next nonce, which then counts up; without a key the
    // text as it is. nullopt when the nonces are used up or the library fails.
    std::optional<Bytes> encrypt_with_ad(ByteView ad, ByteView plain);
    // The reverse; nullopt when the text does not open (the nonce then does not count up).
    std::optional<Bytes> decrypt_with_ad(ByteView ad, ByteView sealed);

private:
    Key key_{};
    bool has_key_ = false;
    std::uint64_t n_ = 0;  // 2^64 - 1 is reserved and never used
};

}  // namespace kelu::crypto
