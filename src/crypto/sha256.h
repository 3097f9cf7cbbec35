// SHA-256 and HMAC-SHA-256.
#pragma once

#include <initializer_list>
#include <optional>

#include "crypto/bytes.h"

namespace kelu::crypto {

// The digest of the parts one after the other; nullopt when the library fails.
std::optional<Digest> sha256(std::initializer_list<ByteView> parts);
std::optional<Digest> hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);

}  // namespace kelu::crypto
