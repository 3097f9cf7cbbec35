/*
 * Builds the byte strings that both ends must compute identically, and converts public keys to and
 * from text. The prologue and password proof feed the handshake classes; the fingerprint hashes a
 * key, and its text form shortens that hash for reading. Failures come back as nullopt or, from
 * fingerprint_text, as an empty string.
 */
#include "secure/handshake_text.h"

#include "crypto/sha256.h"
#include "protocol/device_id.h"

namespace kelu::secure {

namespace {
crypto::ByteView text_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
constexpr char kHexDigits[] = "0123456789abcdef";
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<protocol::Bytes> handshake_prologue(std::string_view host_id,
                                                  std::string_view client_id) {
    const std::string host = protocol::normalize_device_id(host_id);
    const std::string client = protocol::normalize_device_id(client_id);
    if (host.size() != protocol::kDeviceIdDigits || client.size() != protocol::kDeviceIdDigits)
        return std::nullopt;
    // No separators are needed because both IDs have a fixed length: 13 bytes of text plus 9 and 9
    // give 31. The host comes first on both sides, or the handshakes would not agree.
    protocol::Bytes out(kPrologueText.begin(), kPrologueText.end());
    out.insert(out.end(), host.begin(), host.end());
    out.insert(out.end(), client.begin(), client.end());
    return out;
}

std::optional<crypto::Digest> password_proof(const crypto::Key& verifier,
                                             const crypto::Digest& handshake_hash) {
    return crypto::hmac_sha256(verifier, {text_bytes(kPasswordProofText), handshake_hash});
}

std::optional<crypto::Digest> fingerprint(const crypto::Key& public_key) {
    return crypto::sha256({public_key});
}

std::string fingerprint_text(const crypto::Key& public_key) {
    const auto digest = fingerprint(public_key);
    if (!digest) return {};
    std::string out;
    for (int i = 0; i < 8; ++i) {
        // A space goes before bytes 2, 4 and 6, so the result is 16 digits and 3 spaces.
        if (i > 0 && i % 2 == 0) out += ' ';
        out += kHexDigits[(*digest)[i] >> 4];
        out += kHexDigits[(*digest)[i] & 15];
    }
    return out;
}

std::string key_hex(const crypto::Key& key) {
    std::string out;
    for (std::uint8_t b : key) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 15];
    }
    return out;
}

std::optional<crypto::Key> key_from_hex(std::string_view hex) {
    crypto::Key key{};
    if (hex.size() != 2 * key.size()) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i) {
        // Either letter case is accepted: "3F" gives 3 and 15, so the byte is 3 * 16 + 15 = 63.
        const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

}  // namespace kelu::secure
