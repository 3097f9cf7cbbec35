// Noise SymmetricState over SHA-256: the chaining key, the handshake hash and a CipherState.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "crypto/noise_cipher_state.h"

namespace kelu::crypto {

// HKDF as the handshake uses it: two 32-byte outputs from `chaining_key` and `input`.
std::optional<std::pair<Key, Key>> noise_hkdf2(const Key& chaining_key, ByteView input);

class SymmetricState {
public:
    explicit SymmetricState(std::string_view protocol_name);
    ~SymmetricState() { wipe(ck_); }
    SymmetricState(const SymmetricState&) = default;
    SymmetricState& operator=(const SymmetricState&) = default;

    // Each returns false when the library fails; the handshake is then unusable.
    bool mix_key(ByteView input);
    bool mix_hash(ByteView data);
    std::optional<Bytes> encrypt_and_hash(ByteView plain);
    std::optional<Bytes> decrypt_and_hash(ByteView sealed);
    // The two transport CipherStates: first for the initiator's sending, second for the
    // responder's.
    std::optional<std::pair<CipherState, CipherState>> split() const;

    const Digest& handshake_hash() const { return h_; }
    bool has_key() const { return cipher_.has_key(); }

private:
    Key ck_{};
    Digest h_{};
    CipherState cipher_;
};

}  // namespace kelu::crypto
