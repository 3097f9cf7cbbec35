/*
 * Answers a client's Noise XX handshake, from the first Hello to the session keys. read_hello
 * creates the Noise object, make_hello_ack saves the hash that the password proof is tied to, and
 * read_hello_finish learns the client's key and keeps any proof for proof_matches. The message
 * steps are checked against the Noise step number, and proof_matches stays false until the third
 * message has been read.
 */
#include "secure/host_handshake.h"

#include "crypto/sha256.h"
#include "protocol/device_id.h"
#include "secure/handshake_text.h"

namespace kelu::secure {

HostHandshake::HostHandshake(const crypto::KeyPair& device_key, std::string_view host_id)
    : device_key_(device_key), host_id_(protocol::normalize_device_id(host_id)) {}

HandshakeResult<std::string> HostHandshake::read_hello(ByteView payload) {
    if (host_id_.size() != protocol::kDeviceIdDigits) return HandshakeError::BadDeviceId;
    // Only a Hello that passes the checks below creates noise_, so a malformed or misaddressed one
    // leaves room for the next, while a second one after that is OutOfOrder.
    if (broken_ || noise_) return HandshakeError::OutOfOrder;
    if (const auto error = hello_form_error(payload, protocol::MessageType::Hello)) return *error;
    const auto hello = read_secure_hello(payload);
    if (!hello || !hello->ids.plain_ids) return HandshakeError::Malformed;
    if (hello->ids.target_id != host_id_) return HandshakeError::WrongPeer;
    // The prologue needs the client's ID, which is first known here, so the Noise object cannot be
    // made in the constructor.
    const auto prologue = handshake_prologue(host_id_, hello->ids.client_id);
    if (!prologue) return HandshakeError::BadDeviceId;
    noise_ =
        std::make_unique<crypto::NoiseXX>(crypto::NoiseRole::Responder, device_key_, *prologue);
    if (!noise_->read_message(hello->noise_message)) {
        broken_ = true;
        return HandshakeError::Refused;
    }
    client_id_ = hello->ids.client_id;
    return client_id_;
}

HandshakeResult<Bytes> HostHandshake::make_hello_ack() {
    if (broken_ || !noise_ || noise_->step() != 1) return HandshakeError::OutOfOrder;
    auto message = noise_->write_message({});
    if (!message) {
        broken_ = true;
        return HandshakeError::CryptoFailure;
    }
    // Saved now because reading message 3 moves the handshake hash on, and the client computes its
    // proof from this value.
    hash_after_message2_ = noise_->handshake_hash();
    return build_secure_hello_ack(host_id_, client_id_, *message);
}

HandshakeResult<ClientIdentity> HostHandshake::read_hello_finish(ByteView payload) {
    if (broken_ || !noise_ || noise_->step() != 2) return HandshakeError::OutOfOrder;
    if (payload.size() != kHelloFinishSize && payload.size() != kHelloFinishWithProofSize)
        return HandshakeError::Malformed;
    // Tried on a copy: a message that does not open changes nothing.
    auto trial = noise_->clone();
    auto proof = trial->read_message(payload);
    if (!proof) return HandshakeError::Refused;
    noise_ = std::move(trial);
    ClientIdentity identity{noise_->remote_static().value(), !proof->empty()};
    // has_proof was taken from the proof above, before this move empties it.
    if (identity.has_proof) proof_ = std::move(*proof);
    return identity;
}

bool HostHandshake::proof_matches(const crypto::Key& verifier) const {
    if (!proof_ || !hash_after_message2_ || !noise_ || !noise_->finished()) return false;
    const auto expected = password_proof(verifier, *hash_after_message2_);
    return expected && crypto::equal_in_constant_time(*expected, *proof_);
}

HandshakeResult<SessionKeys> HostHandshake::keys() const {
    if (!noise_) return HandshakeError::OutOfOrder;
    auto split = noise_->split();
    if (!split) return HandshakeError::OutOfOrder;
    // The responder's split gives {sending, receiving}: host->client first.
    SessionKeys keys;
    keys.host_to_client = split->first.key();
    keys.client_to_host = split->second.key();
    return keys;
}

}  // namespace kelu::secure
