// The unattended-access password, kept only as a one-way hash text in
// "UnattendedPasswordHash": PBKDF2-HMAC-SHA-256 salted with the device ID, or plain SHA-256
// when the device has no ID yet. The hashing is the cryptography library's (crypto/).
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

// First 16 bytes of SHA-256(prefix + id); fails unless the ID is exactly nine characters.
std::optional<PasswordSalt> derive_password_salt(std::string_view device_id);
// Empty password: empty text. PBKDF2 form when a salt exists, else the SHA-256 form; empty
// when hashing fails altogether.
std::string hash_unattended_password(std::string_view password, std::string_view device_id);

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
bool is_zero_proof(std::span<const std::uint8_t> proof);
// The proof for a stored hash text; all zero for an empty hash or a failed HMAC.
HelloProof hello_proof_from_hash(std::string_view hash_text, std::string_view host_id,
                                 std::string_view client_id);
// Client side: derives the hash the target host stores from the typed connection password
// (`RemoteAccessPassword`) and the target's ID, then the proof. All zero without a password
// or without a nine-digit target ID (no host could check it).
HelloProof make_hello_proof(std::string_view password, std::string_view host_id,
                            std::string_view client_id);
// Host side: true only when a password hash is stored and `proof` is the proof for it, this
// host's ID and the client ID the handshake carried. Compared in constant time.
bool verify_hello_proof(std::string_view stored_hash, std::string_view own_id,
                        std::string_view client_id, std::span<const std::uint8_t> proof);

// Client side of an encrypted handshake: the verifier the target host keeps for `password`
// (the derived key of the hash it stores), from the typed connection password and the host's ID.
// nullopt without a password, without a nine-digit host ID, or when hashing fails.
std::optional<Sha256Digest> password_verifier_for_host(std::string_view password,
                                                       std::string_view host_id);

}  // namespace kelu::config
