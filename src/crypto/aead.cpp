/*
 * Seals and opens messages with libgcrypt's ChaCha20-Poly1305. A Cipher loads key, nonce and
 * associated data in that order; after checking ok(), the caller processes the text in one call
 * and then fetches or checks the tag. The allocating functions size a buffer and delegate to the
 * _into forms.
 */
#include "crypto/aead.h"

#include <gcrypt.h>

#include <cstring>

#include "crypto/library.h"

namespace kelu::crypto {

namespace {

// One cipher handle for one operation; closed (and its key wiped by the library) on scope exit.
class Cipher {
public:
    // Any failed step leaves ok_ false and skips the rest; a handle already opened is still closed
    // by the destructor.
    Cipher(const Key& key, const AeadNonce& nonce, ByteView ad) {
        if (!ensure_initialized()) return;
        if (gcry_cipher_open(&handle_, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) {
            handle_ = nullptr;
            return;
        }
        ok_ = gcry_cipher_setkey(handle_, key.data(), key.size()) == 0 &&
              gcry_cipher_setiv(handle_, nonce.data(), nonce.size()) == 0 &&
              gcry_cipher_authenticate(handle_, ad.data(), ad.size()) == 0;
    }
    ~Cipher() {
        if (handle_) gcry_cipher_close(handle_);
    }
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    bool ok() const { return ok_; }
    gcry_cipher_hd_t get() const { return handle_; }

private:
    gcry_cipher_hd_t handle_ = nullptr;
    bool ok_ = false;
};

}  // namespace

// The caller must never repeat a nonce under the same key; nothing here keeps track of them.
bool aead_seal_into(const Key& key, const AeadNonce& nonce, ByteView ad, ByteView plain,
                    std::uint8_t* out) {
    Cipher c(key, nonce, ad);
    if (!c.ok()) return false;
    gcry_cipher_final(c.get());
    // In-place when out == plain.data(): the library takes a null input for that.
    const void* in = plain.data() == out ? nullptr : plain.data();
    const std::size_t in_len = in ? plain.size() : 0;
    if (gcry_cipher_encrypt(c.get(), out, plain.size(), in, in_len) != 0) return false;
    return gcry_cipher_gettag(c.get(), out + plain.size(), kAeadTagSize) == 0;
}

bool aead_open_into(const Key& key, const AeadNonce& nonce, ByteView ad, ByteView sealed,
                    std::uint8_t* out) {
    // Must precede the subtraction, which is unsigned: 10 - 16 would wrap to a huge length.
    if (sealed.size() < kAeadTagSize) return false;
    const std::size_t text = sealed.size() - kAeadTagSize;
    Cipher c(key, nonce, ad);
    if (!c.ok()) return false;
    gcry_cipher_final(c.get());
    const void* in = sealed.data() == out ? nullptr : sealed.data();
    const std::size_t in_len = in ? text : 0;
    if (gcry_cipher_decrypt(c.get(), out, text, in, in_len) != 0) return false;
    // The tag lies behind the text, so decrypting in place has not overwritten it.
    if (gcry_cipher_checktag(c.get(), sealed.data() + text, kAeadTagSize) != 0) {
        // Never leave unauthenticated plain text behind.
        wipe(std::span<std::uint8_t>(out, text));
        return false;
    }
    return true;
}

Bytes aead_seal(const Key& key, const AeadNonce& nonce, ByteView ad, ByteView plain) {
    Bytes out(plain.size() + kAeadTagSize);
    // An empty result means failure without ambiguity, because even an empty text seals to 16
    // bytes.
    if (!aead_seal_into(key, nonce, ad, plain, out.data())) return {};
    return out;
}

std::optional<Bytes> aead_open(const Key& key, const AeadNonce& nonce, ByteView ad,
                               ByteView sealed) {
    if (sealed.size() < kAeadTagSize) return std::nullopt;
    // Exactly 16 sealed bytes give an empty text, a valid result; hence the optional to signal
    // failure.
    Bytes out(sealed.size() - kAeadTagSize);
    if (!aead_open_into(key, nonce, ad, sealed, out.data())) return std::nullopt;
    return out;
}

}  // namespace kelu::crypto
