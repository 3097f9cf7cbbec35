// Wire layouts of encrypted sessions, beside the clear-text ones in protocol/messages.h.
//
//   Hello     (type 1):  the 58 clear bytes (reserved proof bytes zero), "KSE1", version 1,
//                        flags 0, handshake message 1 (32 bytes)          = 96 bytes
//   HelloAck  (type 2):  the 58 clear bytes, "KSE1", version 1, flags 0,
//                        handshake message 2 (96 bytes)                    = 160 bytes
//   HelloFinish (type 4): handshake message 3 (64 bytes, 96 with a password proof)
//   Sealed    (type 96): counter (8, little-endian), then the sealed inner type byte and inner
//                        payload, then the 16-byte tag; the packet header is the associated data
//   Accepted  (inner type 5, empty): the host's decision, only ever sealed
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/noise_handshake.h"
#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "protocol/packet.h"
#include "protocol/relay_contract.h"
#include "secure/handshake_result.h"

namespace kelu::secure {

using protocol::Bytes;
using protocol::ByteView;

using protocol::kTypeHelloFinish;
inline constexpr std::uint8_t kInnerTypeAccepted = 5;
using protocol::kTypeSealed;

using protocol::kSecureMagic;
inline constexpr std::uint8_t kSecureVersion = 1;
inline constexpr std::size_t kSecureMarkSize = 6;  // magic, version, flags
inline constexpr std::size_t kSecureHelloSize =
    protocol::kHelloSize + kSecureMarkSize + crypto::kNoiseXXMessage1;  // 96
inline constexpr std::size_t kSecureHelloAckSize =
    protocol::kHelloAckSize + kSecureMarkSize + crypto::kNoiseXXMessage2;  // 160
inline constexpr std::size_t kPasswordProofSize = 32;
inline constexpr std::size_t kHelloFinishSize = crypto::kNoiseXXMessage3;  // without proof
inline constexpr std::size_t kHelloFinishWithProofSize = kHelloFinishSize + kPasswordProofSize;

inline constexpr std::size_t kCounterSize = 8;
inline constexpr std::size_t kSealedOverhead = kCounterSize + 1 + crypto::kAeadTagSize;  // 25
inline constexpr std::size_t kMaxSealedInnerPayload = protocol::kMaxPayload - kSealedOverhead;
// Each key's counters fall in three ranges that never meet, so one key never meets the same
// nonce twice: datagrams [0, 2^63), the video stream [2^63, 2^63 + 2^62), the file stream
// [2^63 + 2^62, 2^64).
inline constexpr std::uint64_t kStreamCounterStart = std::uint64_t{1} << 63;
inline constexpr std::uint64_t kFileCounterStart = kStreamCounterStart + (std::uint64_t{1} << 62);

// What kind of Hello or HelloAck a payload is.
enum class HelloForm : std::uint8_t {
    Clear,    // an older peer's: no "KSE1" after the 58 bytes
    Secure,   // "KSE1", version 1, and exactly the handshake message this version sends
    Invalid,  // "KSE1" with another version, another size, or a Hello with proof bytes set
};
HelloForm hello_form(ByteView payload, protocol::MessageType type);
// What a handshake step makes of a form other than Secure: NotSecure for Clear, Malformed for
// Invalid; nothing for Secure.
std::optional<HandshakeError> hello_form_error(ByteView payload, protocol::MessageType type);

struct SecureHello {
    protocol::Hello ids;     // target and client ID as in a clear Hello
    ByteView noise_message;  // points into the payload
};
Bytes build_secure_hello(std::string_view target_id, std::string_view client_id,
                         ByteView noise_message);
// nullopt unless hello_form() says Secure.
std::optional<SecureHello> read_secure_hello(ByteView payload);

struct SecureHelloAck {
    protocol::HelloAck ids;
    ByteView noise_message;
};
Bytes build_secure_hello_ack(std::string_view host_id, std::string_view client_id,
                             ByteView noise_message);
std::optional<SecureHelloAck> read_secure_hello_ack(ByteView payload);
// The same HelloAck with the "accepted" flag set, for the relay (clients ignore flag bits).
Bytes hello_ack_marked_accepted(Bytes hello_ack);

// Little-endian 64-bit counters.
std::uint64_t read_le64(const std::uint8_t* p);
void write_le64(std::uint8_t* p, std::uint64_t v);

}  // namespace kelu::secure
