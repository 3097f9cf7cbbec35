// The fixed inputs of the handshake: the prologue that binds both device IDs, the password proof
// and the fingerprint people compare.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/bytes.h"
#include "protocol/bytes.h"

namespace kelu::secure {

inline constexpr std::string_view kPrologueText = "KeluDesk KSE1";
inline constexpr std::string_view kPasswordProofText = "KeluDesk KSE1 password";

// "KeluDesk KSE1", the host ID, then the client ID, each as its nine digits; nullopt unless both
// IDs are nine digits (spaces allowed, as typed).
std::optional<protocol::Bytes> handshake_prologue(std::string_view host_id,
                                                  std::string_view client_id);

// HMAC-SHA-256 keyed with the password verifier (the derived key the host stores for its
// unattended-access password) over kPasswordProofText and the handshake hash after message 2.
std::optional<crypto::Digest> password_proof(const crypto::Key& verifier,
                                             const crypto::Digest& handshake_hash);

// SHA-256 of the public key.
std::optional<crypto::Digest> fingerprint(const crypto::Key& public_key);
// Its first eight bytes as four groups of four hex digits: "3f2a 9c01 77de 0b54".
std::string fingerprint_text(const crypto::Key& public_key);

// A public key as 64 lower-case hex digits (the pin stores' form) and back.
std::string key_hex(const crypto::Key& key);
std::optional<crypto::Key> key_from_hex(std::string_view hex);

}  // namespace kelu::secure
