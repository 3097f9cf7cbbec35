/*
 * Builds and parses the secure Hello and HelloAck by appending a mark and a handshake message to
 * the clear form. Both readers ask hello_form() before they slice, so a Clear or Invalid payload
 * yields nullopt and not a partial result. The handshake bytes are carried as opaque data; nothing
 * here encrypts or keeps state.
 */
#include "secure/secure_wire.h"

#include <algorithm>
#include <cstring>

namespace kelu::secure {

namespace {

// With 58 clear bytes the magic fills bytes 58 to 61, the version is byte 62, the flags byte 63,
// and the handshake message starts at 64. One offset serves both messages because the asserts
// below hold their clear sizes equal.
constexpr std::size_t kMarkOffset = protocol::kHelloSize;  // == kHelloAckSize
static_assert(protocol::kHelloSize == protocol::kHelloAckSize);
static_assert(kMarkOffset == protocol::kSecureMarkOffset);

// The length test comes first so that memcmp stays inside the payload; anything under 62 bytes
// counts as unmarked.
bool has_mark(ByteView payload) {
    return payload.size() >= kMarkOffset + 4 &&
           std::memcmp(payload.data() + kMarkOffset, kSecureMagic, 4) == 0;
}

Bytes with_mark(Bytes clear, ByteView noise_message) {
    clear.insert(clear.end(), std::begin(kSecureMagic), std::end(kSecureMagic));
    clear.push_back(kSecureVersion);
    clear.push_back(0);  // flags
    clear.insert(clear.end(), noise_message.begin(), noise_message.end());
    return clear;
}

}  // namespace

HelloForm hello_form(ByteView payload, protocol::MessageType type) {
    if (!has_mark(payload)) return HelloForm::Clear;
    const std::size_t size =
        type == protocol::MessageType::Hello ? kSecureHelloSize : kSecureHelloAckSize;
    // The size is tested before the version is read, since a mark alone guarantees 62 bytes and
    // the version is the 63rd. A 96-byte payload passed as HelloAck is Invalid: 160 is expected.
    if (payload.size() != size || payload[kMarkOffset + 4] != kSecureVersion)
        return HelloForm::Invalid;
    // The clear proof bytes are never sent with a secure Hello: the proof travels encrypted.
    if (type == protocol::MessageType::Hello &&
        !std::all_of(payload.begin() + protocol::kHelloProofOffset,
                     payload.begin() + protocol::kHelloProofOffset + protocol::kHelloProofSize,
                     [](std::uint8_t b) { return b == 0; }))
        return HelloForm::Invalid;
    return HelloForm::Secure;
}

std::optional<HandshakeError> hello_form_error(ByteView payload, protocol::MessageType type) {
    switch (hello_form(payload, type)) {
        case HelloForm::Clear:
            return HandshakeError::NotSecure;
        case HelloForm::Invalid:
            return HandshakeError::Malformed;
        case HelloForm::Secure:
            break;
    }
    return std::nullopt;
}

Bytes build_secure_hello(std::string_view target_id, std::string_view client_id,
                         ByteView noise_message) {
    return with_mark(protocol::build_hello(target_id, client_id), noise_message);
}

std::optional<SecureHello> read_secure_hello(ByteView payload) {
    if (hello_form(payload, protocol::MessageType::Hello) != HelloForm::Secure) return std::nullopt;
    auto ids = protocol::read_hello(payload.first(protocol::kHelloSize));
    if (!ids) return std::nullopt;
    // The Secure form fixes the payload at 96 bytes, so this view covers the last 32. It owns
    // nothing: the payload's buffer must outlive the result.
    return SecureHello{std::move(*ids), payload.subspan(kMarkOffset + kSecureMarkSize)};
}

Bytes build_secure_hello_ack(std::string_view host_id, std::string_view client_id,
                             ByteView noise_message) {
    // An encrypted host also takes a file stream.
    return with_mark(protocol::build_hello_ack(host_id, client_id,
                                               protocol::kHelloAckFlagsOfThisHost |
                                                   protocol::kHelloAckFlagFiles),
                     noise_message);
}

std::optional<SecureHelloAck> read_secure_hello_ack(ByteView payload) {
    if (hello_form(payload, protocol::MessageType::HelloAck) != HelloForm::Secure)
        return std::nullopt;
    auto ids = protocol::read_hello_ack(payload.first(protocol::kHelloAckSize));
    if (!ids) return std::nullopt;
    return SecureHelloAck{std::move(*ids), payload.subspan(kMarkOffset + kSecureMarkSize)};
}

Bytes hello_ack_marked_accepted(Bytes hello_ack) {
    // A HelloAck too short to hold the flags byte comes back unchanged; otherwise the OR keeps the
    // bits already set.
    if (hello_ack.size() > protocol::kSecureFlagsOffset)
        hello_ack[protocol::kSecureFlagsOffset] |= protocol::kHelloAckFlagAccepted;
    return hello_ack;
}

std::uint64_t read_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    // Starts at the most significant byte, p[7]. For 01 02 and six zeros, v is 2 after p[1] and (2
    // << 8) | 1 = 513 after p[0], whatever the machine's byte order.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void write_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace kelu::secure
