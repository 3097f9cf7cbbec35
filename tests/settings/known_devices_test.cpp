// What a presented device key means against a pin, and the password verifier read from the
// stored hash text.
#include <gtest/gtest.h>

#include "settings/known_devices.h"
#include "settings/unattended_password.h"

namespace kelu::config {
namespace {

TEST(KnownDevices, ComparePin) {
    crypto::Key a{}, b{};
    a.fill(1);
    b.fill(1);
    // The keys share their first 31 bytes, so a comparison that stops early would take b for a.
    b[31] = 2;
    struct Case {
        const char* name;
        PinLookup pinned;
        PinCheck expected;
    };
    // The damaged case carries the presented key itself, yet expects Differs: the state decides
    // before the key bytes count.
    const Case cases[] = {
        {"never met", {PinLookup::State::None, {}}, PinCheck::FirstContact},
        {"same key", {PinLookup::State::Pinned, a}, PinCheck::Matches},
        {"last byte differs", {PinLookup::State::Pinned, b}, PinCheck::Differs},
        {"damaged pin is no first contact", {PinLookup::State::Unreadable, a}, PinCheck::Differs},
    };
    for (const Case& c : cases) EXPECT_EQ(compare_pin(c.pinned, a), c.expected) << c.name;
}

TEST(PasswordVerifier, ReadFromEitherStoredForm) {
    Sha256Digest key{};
    // Bytes run f0 to ff twice, so index 17 holds f1.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0xf0 + i % 16);
    EXPECT_EQ(password_verifier_of_hash(pbkdf2_hash_text(key)), key);
    EXPECT_EQ(password_verifier_of_hash(sha256_hash_text(key)), key);
    const std::string good = pbkdf2_hash_text(key);
    // The last 64 characters are the digest in hex. Each bad text breaks one thing: nothing
    // stored, another iteration count, 63 digits, 65 digits, an unknown prefix, a non-hex digit.
    for (const std::string& bad :
         {std::string(), std::string("pbkdf2:99999:") + good.substr(good.size() - 64),
          good.substr(0, good.size() - 1), good + "0", "md5:" + good.substr(good.size() - 64),
          good.substr(0, good.size() - 1) + "g"})
        EXPECT_FALSE(password_verifier_of_hash(bad)) << bad;
}

}  // namespace
}  // namespace kelu::config
