// The host's side of the handshake:
//   read_hello(p)          -> the client's ID (its key is not known yet)
//   make_hello_ack()       -> HelloAck payload (160 bytes), sent clear; not an acceptance
//   read_hello_finish(p)   -> the client's device key and whether it sent a password proof
//   proof_matches(v)       -> the proof checked against this host's password verifier
//   keys()                 -> the session keys; the host then decides as for any session and
//                             answers with a sealed Accepted or a clear Bye
// One object per attempt; a failed step leaves it unusable, except a HelloFinish that does not
// open: that leaves the handshake as it was, so a stranger's message cannot spoil another's.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/noise_handshake.h"
#include "secure/handshake_result.h"
#include "secure/secure_wire.h"

namespace kelu::secure {

struct ClientIdentity {
    crypto::Key public_key{};
    bool has_proof = false;
};

class HostHandshake {
public:
    HostHandshake(const crypto::KeyPair& device_key, std::string_view host_id);

    // NotSecure for an older client's clear Hello; WrongPeer when it targets another host.
    HandshakeResult<std::string> read_hello(ByteView payload);
    HandshakeResult<Bytes> make_hello_ack();
    HandshakeResult<ClientIdentity> read_hello_finish(ByteView payload);
    // True only when the client sent a proof and it is the one for `verifier`; compared in
    // constant time.
    bool proof_matches(const crypto::Key& verifier) const;
    HandshakeResult<SessionKeys> keys() const;

    const std::string& client_id() const { return client_id_; }

private:
    crypto::KeyPair device_key_;
    std::string host_id_;
    std::string client_id_;
    std::unique_ptr<crypto::NoiseXX> noise_;
    std::optional<crypto::Digest> hash_after_message2_;
    std::optional<Bytes> proof_;
    bool broken_ = false;
};

}  // namespace kelu::secure
