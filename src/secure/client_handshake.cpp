/*
 * Runs the initiating side of a three-message Noise XX exchange and yields the session keys. Calls
 * must go make_hello, read_hello_ack, make_hello_finish, keys; the Noise object's step number, 0
 * to 2 before each message, enforces that order. A failure inside the cryptography sets broken_,
 * which bars the remaining message steps, while a badly formed or misaddressed answer returns
 * before the Noise state is touched.
 */
#include "secure/client_handshake.h"

#include "protocol/device_id.h"
#include "secure/handshake_text.h"

namespace kelu::secure {

std::string_view handshake_error_text(HandshakeError error) {
    switch (error) {
        case HandshakeError::BadDeviceId:
            return "a device ID is not nine digits";
        case HandshakeError::OutOfOrder:
            return "handshake step out of order";
        case HandshakeError::NotSecure:
            return "the peer does not encrypt its sessions";
        case HandshakeError::Malformed:
            return "malformed handshake message";
        case HandshakeError::WrongPeer:
            return "handshake message for other devices";
        case HandshakeError::Refused:
            return "handshake message failed authentication";
        case HandshakeError::CryptoFailure:
            return "cryptography failed";
    }
    return "handshake failed";
}

ClientHandshake::ClientHandshake(const crypto::KeyPair& device_key, std::string_view host_id,
                                 std::string_view client_id)
    : host_id_(protocol::normalize_device_id(host_id)),
      client_id_(protocol::normalize_device_id(client_id)) {
    // With either ID invalid there is no prologue and noise_ stays empty, so each later step
    // reports BadDeviceId instead of the constructor failing.
    if (auto prologue = handshake_prologue(host_id_, client_id_))
        noise_.emplace(crypto::NoiseRole::Initiator, device_key, *prologue);
}

HandshakeResult<Bytes> ClientHandshake::make_hello() {
    if (!noise_) return HandshakeError::BadDeviceId;
    if (broken_ || noise_->step() != 0) return HandshakeError::OutOfOrder;
    auto message = noise_->write_message({});
    if (!message) {
        broken_ = true;
        return HandshakeError::CryptoFailure;
    }
    return build_secure_hello(host_id_, client_id_, *message);
}

HandshakeResult<HostIdentity> ClientHandshake::read_hello_ack(ByteView payload) {
    if (!noise_) return HandshakeError::BadDeviceId;
    if (broken_ || noise_->step() != 1) return HandshakeError::OutOfOrder;
    // A stray or forged answer is not the end of the attempt: the real one may still come.
    if (const auto error = hello_form_error(payload, protocol::MessageType::HelloAck)) return *error;
    const auto ack = read_secure_hello_ack(payload);
    if (!ack) return HandshakeError::Malformed;
    if (ack->ids.host_id != host_id_ || ack->ids.client_id != client_id_)
        return HandshakeError::WrongPeer;
    // Reading can change the Noise state before it fails, so the attempt is marked broken rather
    // than retried.
    if (!noise_->read_message(ack->noise_message)) {
        broken_ = true;
        return HandshakeError::Refused;
    }
    // The hash covers messages 1 and 2 at this point, and the host's key is known because message
    // 2 carried it.
    return HostIdentity{noise_->remote_static().value(), noise_->handshake_hash(), ack->ids.flags};
}

HandshakeResult<Bytes> ClientHandshake::make_hello_finish(
    const std::optional<crypto::Key>& password_verifier) {
    if (!noise_) return HandshakeError::BadDeviceId;
    if (broken_ || noise_->step() != 2) return HandshakeError::OutOfOrder;
    // Without a verifier the proof stays empty and message 3 goes out with an empty payload, which
    // the host reads as has_proof false.
    Bytes proof;
    if (password_verifier) {
        // Computed before write_message, because message 3 changes the handshake hash and the host
        // checks the proof against the hash after message 2.
        const auto mac = password_proof(*password_verifier, noise_->handshake_hash());
        if (!mac) {
            broken_ = true;
            return HandshakeError::CryptoFailure;
        }
        proof.assign(mac->begin(), mac->end());
    }
    auto message = noise_->write_message(proof);
    if (!message) {
        broken_ = true;
        return HandshakeError::CryptoFailure;
    }
    return std::move(*message);
}

HandshakeResult<SessionKeys> ClientHandshake::keys() const {
    if (!noise_) return HandshakeError::BadDeviceId;
    auto split = noise_->split();
    if (!split) return HandshakeError::OutOfOrder;
    // The initiator's split gives {sending, receiving}: client->host first.
    return SessionKeys{split->first.key(), split->second.key()};
}
}  // namespace kelu::secure
