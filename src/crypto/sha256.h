// SHA-256, HMAC-SHA-256 and PBKDF2 with HMAC-SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "crypto/bytes.h"

namespace kelu::crypto {

// The digest of the parts one after the other; nullopt when the library fails.
std::optional<Digest> sha256(std::initializer_list<ByteView> parts);
std::optional<Digest> hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);
// A key of `length` bytes stretched from `password` and `salt`; nullopt when the library fails.
std::optional<Bytes> pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint64_t iterations,
                                        std::size_t length);

}  // namespace kelu::crypto
