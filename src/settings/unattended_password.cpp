#include "settings/unattended_password.h"

#include "protocol/device_id.h"
#include "settings/text_codec.h"

namespace kelu::config {

std::string pbkdf2_hash_text(const Sha256Digest& derived_key) {
    return "pbkdf2:" + std::to_string(kPasswordIterations) + ":" + to_lower_hex(derived_key);
}

std::string sha256_hash_text(const Sha256Digest& digest) {
    return "sha256:" + to_lower_hex(digest);
}

std::optional<Sha256Digest> password_verifier_of_hash(std::string_view hash_text) {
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
    if (hex.size() != 2 * key.size()) return std::nullopt;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;  // the stored form is lower case
    };
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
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

bool equal_in_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size()) return false;
    // Volatile keeps the compiler from turning the loop into an early-exit compare.
    volatile std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
    return diff == 0;
}

bool is_zero_proof(std::span<const std::uint8_t> proof) {
    std::uint8_t any = 0;
    for (std::uint8_t b : proof) any |= b;
    return any == 0;
}

}  // namespace kelu::config
