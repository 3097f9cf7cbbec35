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
// Hashes with the process-wide device ID, stores the hash in the process-wide record, in
// `screen` and in the registry. False for an empty password (nothing changes) or a failed write.
bool set_unattended_password(std::string_view password, AppConfig& screen);
// Empties the process-wide hash and deletes the registry value.
void clear_unattended_password();

}  // namespace kelu::config
