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

namespace kelu::crypto {

// SHA-256 of data that arrives in pieces (a file read or written a piece at a time).
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void add(ByteView part);
    // The digest of everything added; nullopt when the library failed. The stream starts over.
    std::optional<Digest> finish();
    // Forgets everything added.
    void reset();

private:
    void* handle_ = nullptr;  // the library's digest handle
};

}  // namespace kelu::crypto
