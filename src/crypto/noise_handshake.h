// The Noise XX handshake (Noise_XX_25519_ChaChaPoly_SHA256):
//   -> e
//   <- e, ee, s, es
//   -> s, se
// Each side writes and reads its messages in that order; any failure (a message that does not
// open, is truncated, comes out of turn, or a library failure) ends the handshake for good.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "crypto/noise_symmetric_state.h"
#include "crypto/x25519.h"

namespace kelu::crypto {

inline constexpr std::string_view kNoiseXXName = "Noise_XX_25519_ChaChaPoly_SHA256";
inline constexpr std::size_t kNoiseMaxMessage = 65535;
// Message sizes without payload.
inline constexpr std::size_t kNoiseXXMessage1 = 32;
inline constexpr std::size_t kNoiseXXMessage2 = 32 + 48 + 16;
inline constexpr std::size_t kNoiseXXMessage3 = 48 + 16;

enum class NoiseRole { Initiator, Responder };

class NoiseXX {
public:
    // `ephemeral` is made fresh from the system's random source unless given (for known-answer
    // checks).
    NoiseXX(NoiseRole role, const KeyPair& static_keys, ByteView prologue,
            std::optional<KeyPair> ephemeral = std::nullopt);
    ~NoiseXX();
    NoiseXX& operator=(const NoiseXX&) = delete;
    // An explicit copy, to try a message on without spoiling this state when it is refused.
    std::unique_ptr<NoiseXX> clone() const { return std::unique_ptr<NoiseXX>(new NoiseXX(*this)); }

    // The next message, carrying `payload`; nullopt when it is not this side's turn or a step
    // fails.
    std::optional<Bytes> write_message(ByteView payload);
    // The payload of the peer's next message; nullopt when it is not the peer's turn or the
    // message is refused.
    std::optional<Bytes> read_message(ByteView message);

    // All three messages written or read.
    bool finished() const { return step_ == 3 && !failed_; }
    bool failed() const { return failed_; }
    // How many messages have passed (0 to 3).
    int step() const { return step_; }
    const Digest& handshake_hash() const { return symmetric_.handshake_hash(); }
    // The peer's static key, once its message carried it (after message 2 for the initiator,
    // after message 3 for the responder).
    const std::optional<Key>& remote_static() const { return remote_static_; }
    // After finished(): {sending, receiving} for this side.
    std::optional<std::pair<CipherState, CipherState>> split() const;

private:
    NoiseXX(const NoiseXX&) = default;
    bool my_turn() const;
    std::optional<Bytes> fail();
    bool dh_into_key(const Key& private_key, const Key& public_key);

    NoiseRole role_;
    KeyPair static_;
    std::optional<KeyPair> ephemeral_;
    std::optional<Key> remote_ephemeral_;
    std::optional<Key> remote_static_;
    SymmetricState symmetric_{kNoiseXXName};
    int step_ = 0;
    bool failed_ = false;
};

}  // namespace kelu::crypto
