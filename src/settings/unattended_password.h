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
#include <vector>

#include "config/app_config.h"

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

// Windows (CNG). Each returns nullopt when a cryptography call fails.
std::optional<Sha256Digest> sha256(std::span<const std::uint8_t> data);
std::optional<std::vector<std::uint8_t>> pbkdf2_hmac_sha256(std::span<const std::uint8_t> password,
                                                            std::span<const std::uint8_t> salt,
                                                            std::uint64_t iterations,
                                                            std::size_t length);
// First 16 bytes of SHA-256(prefix + id); fails unless the ID is exactly nine characters.
std::optional<PasswordSalt> derive_password_salt(std::string_view device_id);
// Empty password: empty text. PBKDF2 form when a salt exists, else the SHA-256 form; empty
// when hashing fails altogether.
std::string hash_unattended_password(std::string_view password, std::string_view device_id);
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

// Windows (CNG). nullopt when a cryptography call fails.
std::optional<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key,
                                        std::span<const std::uint8_t> data);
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

// Hashes with the process-wide device ID, stores the hash in the process-wide record, in
// `screen` and in the registry. False for an empty password (nothing changes) or a failed write.
bool set_unattended_password(std::string_view password, AppConfig& screen);
// Empties the process-wide hash and deletes the registry value.
void clear_unattended_password();

}  // namespace kelu::config
