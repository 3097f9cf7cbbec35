#include "crypto/sha256.h"

#include <gcrypt.h>

#include <cstring>

#include "crypto/library.h"

namespace kelu::crypto {

namespace {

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
    for (ByteView part : parts) gcry_md_write(md, part.data(), part.size());
    std::optional<Digest> out;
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

}  // namespace kelu::crypto
