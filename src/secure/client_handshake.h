// The client's side of the handshake:
//   make_hello()          -> Hello payload (96 bytes), sent clear
//   read_hello_ack(p)     -> the host's device key and the handshake hash so far
//   (the caller checks the host's key against its pin here, before anything is sent back)
//   make_hello_finish(v)  -> HelloFinish payload, with the password proof when a verifier is
//                            given
//   keys()                -> the session keys; the client is connected only once the host's
//                            sealed Accepted arrives
// One object per attempt; a failed step leaves it unusable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/noise_handshake.h"
#include "secure/handshake_result.h"
#include "secure/secure_wire.h"

namespace kelu::secure {

struct HostIdentity {
    crypto::Key public_key{};
    crypto::Digest handshake_hash{};
    std::uint8_t flags = 0;  // the HelloAck's feature flags (byte 26)
};

class ClientHandshake {
public:
    ClientHandshake(const crypto::KeyPair& device_key, std::string_view host_id,
                    std::string_view client_id);

    HandshakeResult<Bytes> make_hello();
    // NotSecure for an older host's clear HelloAck (the caller's setting decides what then);
    // WrongPeer when it names other IDs than this handshake's.
    HandshakeResult<HostIdentity> read_hello_ack(ByteView payload);
    // `password_verifier`: the derived key of the host's unattended-access password, when this
    // client has a connection password for the host.
    HandshakeResult<Bytes> make_hello_finish(const std::optional<crypto::Key>& password_verifier);
    HandshakeResult<SessionKeys> keys() const;

    const std::string& host_id() const { return host_id_; }
    const std::string& client_id() const { return client_id_; }

private:
    std::string host_id_;
    std::string client_id_;
    std::optional<crypto::NoiseXX> noise_;
    bool broken_ = false;
};

}  // namespace kelu::secure
