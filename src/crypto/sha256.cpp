/*
 * Computes digests, keyed digests and stretched keys with libgcrypt. The one-shot functions share
 * digest(), which opens and closes a handle per call, while Sha256Stream keeps one handle and
 * resets it between uses.
 */
#include "crypto/sha256.h"

#include <gcrypt.h>

#include <cstring>

#include "crypto/library.h"

namespace kelu::crypto {

namespace {

// A null `key` selects plain SHA-256; a non-null one selects HMAC, even when the key it points to
// is empty.
std::optional<Digest> digest(ByteView* key, std::initializer_list<ByteView> parts) {
    if (!ensure_initialized()) return std::nullopt;
    gcry_md_hd_t md = nullptr;
    if (gcry_md_open(&md, GCRY_MD_SHA256, key ? GCRY_MD_FLAG_HMAC : 0) != 0) return std::nullopt;
    // HMAC takes an empty key as any other; the library wants a non-null pointer for it.
    static const std::uint8_t kNoKey = 0;
    if (key && gcry_md_setkey(md, key->empty() ? &kNoKey : key->data(), key->size()) != 0) {
        gcry_md_close(md);
        return std::nullopt;
    }
    // Part boundaries leave no trace: {"ab", "c"} and {"a", "bc"} give the same digest.
    for (ByteView part : parts) gcry_md_write(md, part.data(), part.size());
    std::optional<Digest> out;
    // Reading finalises the digest and yields a pointer into the handle's own memory, so the bytes
    // must be copied out before the close.
    if (const unsigned char* d = gcry_md_read(md, GCRY_MD_SHA256)) {
        out.emplace();
        std::memcpy(out->data(), d, out->size());
    }
    gcry_md_close(md);
    return out;
}

}  // namespace

std::optional<Digest> sha256(std::initializer_list<ByteView> parts) {
    return digest(nullptr, parts);
}

std::optional<Digest> hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
    return digest(&key, parts);
}

std::optional<Bytes> pbkdf2_hmac_sha256(ByteView password, ByteView salt, std::uint64_t iterations,
                                        std::size_t length) {
    if (!ensure_initialized() || iterations == 0 || length == 0) return std::nullopt;
    // The library wants non-null pointers, also for an empty password or salt.
    static const std::uint8_t kNothing = 0;
    Bytes key(length);
    if (gcry_kdf_derive(password.empty() ? &kNothing : password.data(), password.size(),
                        GCRY_KDF_PBKDF2, GCRY_MD_SHA256, salt.empty() ? &kNothing : salt.data(),
                        salt.size(), static_cast<unsigned long>(iterations), key.size(),
                        key.data()) != 0) {
        // The buffer may hold part of a derived key when the call fails.
        wipe(key);
        return std::nullopt;
    }
    return key;
}

}  // namespace kelu::crypto

namespace kelu::crypto {

Sha256Stream::Sha256Stream() { reset(); }

Sha256Stream::~Sha256Stream() {
    if (handle_) gcry_md_close(static_cast<gcry_md_hd_t>(handle_));
}

void Sha256Stream::reset() {
    if (handle_) {
        gcry_md_reset(static_cast<gcry_md_hd_t>(handle_));
        return;
    }
    // Reached from the constructor, or when an earlier open failed, so reset() also serves as a
    // retry.
    gcry_md_hd_t md = nullptr;
    if (ensure_initialized() && gcry_md_open(&md, GCRY_MD_SHA256, 0) == 0) handle_ = md;
}

void Sha256Stream::add(ByteView part) {
    // Without a handle the data is dropped, and finish() then reports the failure.
    if (handle_ && !part.empty())
        gcry_md_write(static_cast<gcry_md_hd_t>(handle_), part.data(), part.size());
}

std::optional<Digest> Sha256Stream::finish() {
    if (!handle_) return std::nullopt;
    std::optional<Digest> out;
    if (const unsigned char* d = gcry_md_read(static_cast<gcry_md_hd_t>(handle_), GCRY_MD_SHA256)) {
        out.emplace();
        std::memcpy(out->data(), d, out->size());
    }
    // Must follow the copy, since the reset clears the state the digest was read from.
    gcry_md_reset(static_cast<gcry_md_hd_t>(handle_));
    return out;
}

}  // namespace kelu::crypto
