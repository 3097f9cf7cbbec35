// The unattended-access password with Windows cryptography (CNG) and the registry: hashing,
// the handshake proof, and storing or clearing the hash.
#pragma once

#include "platform/windows_only.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "settings/unattended_password.h"

namespace kelu::config {

// Each returns nullopt when a cryptography call fails.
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

// nullopt when a cryptography call fails.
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

// Client side of an encrypted handshake: the verifier the target host keeps for `password`
// (the derived key of the hash it stores), from the typed connection password and the host's ID.
// nullopt without a password, without a nine-digit host ID, or when hashing fails.
std::optional<Sha256Digest> password_verifier_for_host(std::string_view password,
                                                       std::string_view host_id);

// Hashes with the process-wide device ID, stores the hash in the process-wide record, in
// `screen` and in the registry. False for an empty password (nothing changes) or a failed write.
bool set_unattended_password(std::string_view password, AppConfig& screen);
// Empties the process-wide hash and deletes the registry value.
void clear_unattended_password();

}  // namespace kelu::config
