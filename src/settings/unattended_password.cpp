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
