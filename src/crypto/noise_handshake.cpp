/*
 * Runs either side of the three-message handshake. write_message() and read_message() mirror each
 * other: both feed the same keys and bytes into symmetric_ in the same order, which is what makes
 * the two sides arrive at equal keys. step_ counts finished messages and decides whose turn it is,
 * and failed_ blocks every later message. After the third message split() hands out the transport
 * ciphers.
 */
#include "crypto/noise_handshake.h"

#include <algorithm>

namespace kelu::crypto {

namespace {
// The caller must pass at least 32 bytes; nothing here checks the length.
Key key_at(ByteView bytes) {
    Key k{};
    std::copy_n(bytes.begin(), k.size(), k.begin());
    return k;
}
void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
}  // namespace

NoiseXX::NoiseXX(NoiseRole role, const KeyPair& static_keys, ByteView prologue,
                 std::optional<KeyPair> ephemeral)
    : role_(role), static_(static_keys), ephemeral_(std::move(ephemeral)) {
    // A constructor has no result to return, so the failure surfaces at the first message.
    if (!symmetric_.mix_hash(prologue)) failed_ = true;
}

NoiseXX::~NoiseXX() {
    wipe(static_.private_key);
    if (ephemeral_) wipe(ephemeral_->private_key);
}

bool NoiseXX::my_turn() const {
    // The initiator writes messages 1 and 3, the responder message 2.
    const bool initiator_writes = step_ != 1;
    // At step 1 the initiator gets true == false, so it reads, and the responder false == false,
    // so it writes.
    return (role_ == NoiseRole::Initiator) == initiator_writes;
}

std::optional<Bytes> NoiseXX::fail() {
    failed_ = true;
    return std::nullopt;
}

bool NoiseXX::dh_into_key(const Key& private_key, const Key& public_key) {
    auto shared = x25519(private_key, public_key);
    if (!shared) return false;
    const bool ok = symmetric_.mix_key(*shared);
    wipe(*shared);
    return ok;
}

std::optional<Bytes> NoiseXX::write_message(ByteView payload) {
    if (failed_ || step_ >= 3 || !my_turn()) return fail();
    Bytes out;
    if (step_ == 0 || step_ == 1) {  // e
        // A key pair passed to the constructor is kept.
        if (!ephemeral_) ephemeral_ = generate_key_pair();
        if (!ephemeral_) return fail();
        append(out, ephemeral_->public_key);
        if (!symmetric_.mix_hash(ephemeral_->public_key)) return fail();
    }
    if (step_ == 1) {  // ee, s, es (responder)
        if (!dh_into_key(ephemeral_->private_key, *remote_ephemeral_)) return fail();
        // The key from ee is already in place, so the 32-byte static key goes out as 48 bytes.
        auto s = symmetric_.encrypt_and_hash(static_.public_key);
        if (!s) return fail();
        append(out, *s);
        if (!dh_into_key(static_.private_key, *remote_ephemeral_)) return fail();
    }
    if (step_ == 2) {  // s, se (initiator)
        auto s = symmetric_.encrypt_and_hash(static_.public_key);
        if (!s) return fail();
        append(out, *s);
        if (!dh_into_key(static_.private_key, *remote_ephemeral_)) return fail();
    }
    // Message 1 has no key yet, so its payload travels unencrypted; later payloads gain a 16-byte
    // tag.
    auto sealed = symmetric_.encrypt_and_hash(payload);
    if (!sealed) return fail();
    append(out, *sealed);
    if (out.size() > kNoiseMaxMessage) return fail();
    ++step_;
    return out;
}

std::optional<Bytes> NoiseXX::read_message(ByteView message) {
    if (failed_ || step_ >= 3 || my_turn() || message.size() > kNoiseMaxMessage) return fail();
    static constexpr std::size_t kMinimum[3] = {kNoiseXXMessage1, kNoiseXXMessage2,
                                                kNoiseXXMessage3};
    // This minimum keeps the fixed-size cuts below inside the message.
    if (message.size() < kMinimum[step_]) return fail();
    ByteView rest = message;
    if (step_ == 0 || step_ == 1) {  // e
        remote_ephemeral_ = key_at(rest);
        if (!symmetric_.mix_hash(rest.first(32))) return fail();
        rest = rest.subspan(32);
    }
    if (step_ == 1) {  // ee, s, es (initiator reads)
        if (!dh_into_key(ephemeral_->private_key, *remote_ephemeral_)) return fail();
        auto s = symmetric_.decrypt_and_hash(rest.first(48));
        if (!s) return fail();
        remote_static_ = key_at(*s);
        rest = rest.subspan(48);
        // Needs the static key just opened; the writer reaches the same secret from its static
        // private key and our ephemeral public key.
        if (!dh_into_key(ephemeral_->private_key, *remote_static_)) return fail();
    }
    if (step_ == 2) {  // s, se (responder reads)
        auto s = symmetric_.decrypt_and_hash(rest.first(48));
        if (!s) return fail();
        remote_static_ = key_at(*s);
        rest = rest.subspan(48);
        if (!dh_into_key(ephemeral_->private_key, *remote_static_)) return fail();
    }
    auto payload = symmetric_.decrypt_and_hash(rest);
    if (!payload) return fail();
    ++step_;
    return payload;
}

std::optional<std::pair<CipherState, CipherState>> NoiseXX::split() const {
    if (!finished()) return std::nullopt;
    auto pair = symmetric_.split();
    if (!pair) return std::nullopt;
    if (role_ == NoiseRole::Initiator) return pair;
    // The first cipher carries initiator-to-responder traffic, so the responder receives with it
    // and the pair is swapped.
    return std::pair<CipherState, CipherState>{pair->second, pair->first};
}

}  // namespace kelu::crypto
