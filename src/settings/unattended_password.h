// The unattended-access password, kept only as a one-way hash text in
// "UnattendedPasswordHash": PBKDF2-HMAC-SHA-256 salted with the device ID, or plain SHA-256
// when the device has no ID yet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelu::config {

// Names the purpose and version of the salt derivation; ends with a separator. Changing it
// changes every stored PBKDF2 hash.
inline constexpr std::string_view kPasswordSaltPrefix = "KeluDesk/unattended/v1:";
static_assert(kPasswordSaltPrefix.size() == 23);
inline constexpr std::uint32_t kPasswordIterations = 100000;

using Sha256Digest = std::array<std::uint8_t, 32>;
using PasswordSalt = std::array<std::uint8_t, 16>;

// "pbkdf2:100000:<64 hex>" and "sha256:<64 hex>".
std::string pbkdf2_hash_text(const Sha256Digest& derived_key);
std::string sha256_hash_text(const Sha256Digest& digest);

// The derived key inside a stored hash text (either form): what an encrypted handshake's
// password proof is keyed with. nullopt for an empty or damaged text.
std::optional<Sha256Digest> password_verifier_of_hash(std::string_view hash_text);

// --- Proof of the password in a handshake ---------------------------------------------------
// A client that knows the unattended-access password proves it in the 32 reserved bytes of its
// Hello: HMAC-SHA-256 keyed with the hash text the host stores (derived with the host's ID as
// the salt), over a message that binds the host's ID and the client's own ID, so a proof
// captured from one handshake is worth nothing for another device pair. All zero: no proof.
using HelloProof = std::array<std::uint8_t, 32>;
inline constexpr std::string_view kHelloProofDomain = "KeluDesk/hello-proof/v1:";

// The bytes the proof signs: the domain, then both IDs reduced to their digits, "/" between.
std::string hello_proof_message(std::string_view host_id, std::string_view client_id);
// Same length and same bytes, in time that does not depend on where they differ.
bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
bool is_zero_proof(std::span<const std::uint8_t> proof);

}  // namespace kelu::config
