// What a handshake step gives: a value, or the reason it failed.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "crypto/bytes.h"

namespace kelu::secure {

enum class HandshakeError : std::uint8_t {
    BadDeviceId,    // an ID that is not nine digits
    OutOfOrder,     // a step called before the one it follows, or twice
    NotSecure,      // the peer spoke without encryption (an older version)
    Malformed,      // a size, version or field this program never sends
    WrongPeer,      // the message names other devices than this handshake's
    Refused,        // the handshake message did not authenticate
    CryptoFailure,  // the cryptography library or random source failed
};
std::string_view handshake_error_text(HandshakeError error);

template <typename T>
class HandshakeResult {
public:
    HandshakeResult(T value) : v_(std::move(value)) {}
    HandshakeResult(HandshakeError error) : v_(error) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    HandshakeError error() const { return std::get<1>(v_); }

private:
    std::variant<T, HandshakeError> v_;
};

// The two transport keys from the handshake, named by direction.
struct SessionKeys {
    crypto::Key client_to_host{};
    crypto::Key host_to_client{};
};

}  // namespace kelu::secure
