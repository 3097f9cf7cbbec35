#include "settings/unattended_password.h"

#include "settings/text_codec.h"

namespace kelu::config {

std::string pbkdf2_hash_text(const Sha256Digest& derived_key) {
    return "pbkdf2:" + std::to_string(kPasswordIterations) + ":" + to_lower_hex(derived_key);
}

std::string sha256_hash_text(const Sha256Digest& digest) {
    return "sha256:" + to_lower_hex(digest);
}

}  // namespace kelu::config
