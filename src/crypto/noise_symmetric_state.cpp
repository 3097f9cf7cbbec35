/*
 * Keeps the running secret ck_ and the transcript hash h_ of a handshake. mix_key() turns each new
 * secret into the next ck_ and a cipher key, while the hash binds every encrypted text to all that
 * was mixed in before it.
 */
#include "crypto/noise_symmetric_state.h"

#include <algorithm>
#include <cstring>

#include "crypto/sha256.h"

namespace kelu::crypto {

std::optional<std::pair<Key, Key>> noise_hkdf2(const Key& chaining_key, ByteView input) {
    auto temp = hmac_sha256(chaining_key, {input});
    if (!temp) return std::nullopt;
    static const std::uint8_t kOne = 1, kTwo = 2;
    auto first = hmac_sha256(*temp, {ByteView(&kOne, 1)});
    if (!first) return std::nullopt;
    // The second output is chained to the first by hashing it ahead of the counter byte.
    auto second = hmac_sha256(*temp, {*first, ByteView(&kTwo, 1)});
    wipe(*temp);
    if (!second) return std::nullopt;
    return std::pair<Key, Key>{*first, *second};
}

SymmetricState::SymmetricState(std::string_view protocol_name) {
    const auto* name = reinterpret_cast<const std::uint8_t*>(protocol_name.data());
    // A short name is padded with zeros; kNoiseXXName is exactly 32 bytes and is copied unhashed.
    if (protocol_name.size() <= h_.size()) {
        std::copy_n(name, protocol_name.size(), h_.begin());
    } else if (auto d = sha256({ByteView(name, protocol_name.size())})) {
        h_ = *d;
    }
    ck_ = h_;
}

bool SymmetricState::mix_key(ByteView input) {
    auto keys = noise_hkdf2(ck_, input);
    if (!keys) return false;
    ck_ = keys->first;
    // Also sets the nonce counter back to 0, which the fresh key allows.
    cipher_.initialize_key(keys->second);
    wipe(keys->first);
    wipe(keys->second);
    return true;
}

bool SymmetricState::mix_hash(ByteView data) {
    auto d = sha256({h_, data});
    if (!d) return false;
    h_ = *d;
    return true;
}

std::optional<Bytes> SymmetricState::encrypt_and_hash(ByteView plain) {
    auto sealed = cipher_.encrypt_with_ad(h_, plain);
    if (!sealed || !mix_hash(*sealed)) return std::nullopt;
    return sealed;
}

std::optional<Bytes> SymmetricState::decrypt_and_hash(ByteView sealed) {
    auto plain = cipher_.decrypt_with_ad(h_, sealed);
    // Hashes the sealed bytes, as the writer did, so both hashes stay equal.
    if (!plain || !mix_hash(sealed)) return std::nullopt;
    return plain;
}

std::optional<std::pair<CipherState, CipherState>> SymmetricState::split() const {
    auto keys = noise_hkdf2(ck_, {});
    if (!keys) return std::nullopt;
    std::pair<CipherState, CipherState> out{CipherState(keys->first), CipherState(keys->second)};
    wipe(keys->first);
    wipe(keys->second);
    return out;
}

}  // namespace kelu::crypto
