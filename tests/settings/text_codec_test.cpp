/*
 * Checks the hex and base64 helpers against fixed answers, a round trip and malformed input.
 */
#include <gtest/gtest.h>

#include "settings/text_codec.h"

using namespace kelu::config;

namespace {
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
}  // namespace

TEST(TextCodec, LowerHex) {
    const std::vector<std::uint8_t> data{0x00, 0x0f, 0xa0, 0xff, 0x5c};
    // Each byte gives two digits, so 0x0f keeps its leading zero.
    EXPECT_EQ(to_lower_hex(data), "000fa0ff5c");
    EXPECT_EQ(to_lower_hex({}), "");
}

TEST(TextCodec, Base64KnownAnswersAndRoundTrip) {
    // The test vectors of the base64 definition.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(bytes(plain)), encoded);
        // Empty text decodes to an empty vector, which differs from the empty optional that marks
        // a failure.
        EXPECT_EQ(base64_decode(encoded), bytes(plain)) << encoded;
    }
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    // 256 leaves one byte over after groups of three, so padding is covered too.
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(TextCodec, Base64RejectsMalformedText) {
    // Covers wrong lengths, misplaced padding, joined encodings and foreign characters; a line
    // break isn't skipped.
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v!A==", "Zm=v", "====", "Zm9\n"}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}
