/*
 * Turns an unattended-access password into the hash text that is stored, and that text into
 * handshake proofs and verifiers. The password is hashed with a salt made from the device ID and
 * written as prefixed hex; the whole text, prefix included, then keys the HMAC over both IDs.
 * Client functions start from the typed password and rebuild the host's text, while the host
 * starts from what it stored, so salt, iteration count and text format must match on both sides.
 * Failure comes back as empty text, an all-zero proof, nullopt or false.
 */
#include "settings/unattended_password.h"

#include <algorithm>

#include "crypto/bytes.h"
#include "crypto/sha256.h"
#include "protocol/device_id.h"
#include "settings/text_codec.h"

namespace kelu::config {
namespace {

crypto::ByteView bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string pbkdf2_hash_text(const Sha256Digest& derived_key) {
    return "pbkdf2:" + std::to_string(kPasswordIterations) + ":" + to_lower_hex(derived_key);
}

std::string sha256_hash_text(const Sha256Digest& digest) {
    return "sha256:" + to_lower_hex(digest);
}

std::optional<Sha256Digest> password_verifier_of_hash(std::string_view hash_text) {
    // The iteration count is part of the prefix, so a text made with another count is turned away
    // instead of being read as a key.
    const std::string pbkdf2_prefix = "pbkdf2:" + std::to_string(kPasswordIterations) + ":";
    std::string_view hex;
    if (hash_text.starts_with(pbkdf2_prefix)) {
        hex = hash_text.substr(pbkdf2_prefix.size());
    } else if (hash_text.starts_with("sha256:")) {
        hex = hash_text.substr(7);
    } else {
        return std::nullopt;
    }
    Sha256Digest key{};
    // 32 bytes need exactly 64 digits, which also keeps the indexes 2 * i and 2 * i + 1 below in
    // range.
    if (hex.size() != 2 * key.size()) return std::nullopt;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;  // the stored form is lower case
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For example, "a3" gives 10 * 16 + 3 = 163.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

std::string hello_proof_message(std::string_view host_id, std::string_view client_id) {
    std::string message(kHelloProofDomain);
    message += protocol::normalize_device_id(host_id);
    message += '/';
    message += protocol::normalize_device_id(client_id);
    return message;
}

bool is_zero_proof(std::span<const std::uint8_t> proof) {
    // Any set bit survives the OR, so only zeros, or an empty span, give true.
    std::uint8_t any = 0;
    for (std::uint8_t b : proof) any |= b;
    return any == 0;
}

std::optional<PasswordSalt> derive_password_salt(std::string_view device_id) {
    // Only the length is checked and the text is hashed as it stands: "123 456 789" has 11
    // characters and gets no salt.
    if (device_id.size() != 9) return std::nullopt;
    const auto digest = crypto::sha256({bytes_of(kPasswordSaltPrefix), bytes_of(device_id)});
    if (!digest) return std::nullopt;
    PasswordSalt salt{};
    std::copy_n(digest->begin(), salt.size(), salt.begin());
    return salt;
}

std::string hash_unattended_password(std::string_view password, std::string_view device_id) {
    if (password.empty()) return {};
    // Without a salt, or when PBKDF2 fails, control falls through to the SHA-256 form below.
    if (const auto salt = derive_password_salt(device_id)) {
        if (auto key = crypto::pbkdf2_hmac_sha256(bytes_of(password), *salt, kPasswordIterations,
                                                  Sha256Digest{}.size())) {
            Sha256Digest derived{};
            std::copy_n(key->begin(), derived.size(), derived.begin());
            crypto::wipe(*key);
            return pbkdf2_hash_text(derived);
        }
    }
    if (const auto digest = crypto::sha256({bytes_of(password)})) return sha256_hash_text(*digest);
    return {};
}

HelloProof hello_proof_from_hash(std::string_view hash_text, std::string_view host_id,
                                 std::string_view client_id) {
    HelloProof proof{};
    if (hash_text.empty()) return proof;
    const std::string message = hello_proof_message(host_id, client_id);
    if (const auto mac = crypto::hmac_sha256(bytes_of(hash_text), {bytes_of(message)}))
        proof = *mac;
    return proof;
}

HelloProof make_hello_proof(std::string_view password, std::string_view host_id,
                            std::string_view client_id) {
    // The salt depends on the exact ID text, so the host ID is reduced to its digits before
    // hashing; a typed ID with separators would otherwise not lead to the PBKDF2 form.
    const std::string host = protocol::normalize_device_id(host_id);
    if (password.empty() || host.size() != protocol::kDeviceIdDigits) return HelloProof{};
    return hello_proof_from_hash(hash_unattended_password(password, host), host, client_id);
}

bool verify_hello_proof(std::string_view stored_hash, std::string_view own_id,
                        std::string_view client_id, std::span<const std::uint8_t> proof) {
    // All zeros is also what hello_proof_from_hash returns on failure, so a zero proof must not
    // reach the comparison.
    if (stored_hash.empty() || proof.size() != HelloProof{}.size() || is_zero_proof(proof)) {
        return false;
    }
    const HelloProof expected = hello_proof_from_hash(stored_hash, own_id, client_id);
    if (is_zero_proof(expected)) return false;  // the HMAC failed: nothing is proven
    return crypto::equal_in_constant_time(expected, proof);
}

std::optional<Sha256Digest> password_verifier_for_host(std::string_view password,
                                                       std::string_view host_id) {
    const std::string host = protocol::normalize_device_id(host_id);
    if (password.empty() || host.size() != protocol::kDeviceIdDigits) return std::nullopt;
    // An empty hash text, left by failed hashing, matches neither prefix and so becomes nullopt
    // here.
    return password_verifier_of_hash(hash_unattended_password(password, host));
}

}  // namespace kelu::config
