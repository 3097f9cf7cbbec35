// Device keys and the encrypted handshake's message types, for tests that play one side of a
// session with the program's own handshake.
#pragma once

#include <gtest/gtest.h>

#include "crypto/x25519.h"
#include "protocol/messages.h"
#include "secure/secure_wire.h"

namespace kelu::test {

inline constexpr auto kHelloFinish = static_cast<protocol::MessageType>(secure::kTypeHelloFinish);
inline constexpr auto kAccepted = static_cast<protocol::MessageType>(secure::kInnerTypeAccepted);

// A fresh device key pair from the system's random source.
inline crypto::KeyPair new_key() {
    const auto key = crypto::generate_key_pair();
    EXPECT_TRUE(key);
    return key.value_or(crypto::KeyPair{});
}

}  // namespace kelu::test
