/*
 * Pulls string pairs out of JSON text and converts between hex and bytes for the crypto tests. No
 * tree is built: one index moves forward through the text, and read_string leaves it behind each
 * string it has consumed.
 */
#include "crypto/json_strings.h"

#include <gtest/gtest.h>

namespace kelu::test {

namespace {
// The string starting at json[i] == '"'; i is left after its closing quote.
std::string read_string(std::string_view json, std::size_t& i) {
    std::string out;
    for (++i; i < json.size() && json[i] != '"'; ++i) {
        // Only the backslash is dropped: \" gives a quote, but \n gives the letter n.
        if (json[i] == '\\' && i + 1 < json.size()) ++i;
        out += json[i];
    }
    // Without a closing quote i ends at size() + 1, where the caller's searches find nothing and
    // its loop ends.
    ++i;
    return out;
}
}  // namespace

std::vector<std::pair<std::string, std::string>> json_string_pairs(std::string_view json) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    while ((i = json.find('"', i)) != std::string_view::npos) {
        std::string name = read_string(json, i);
        std::size_t j = json.find_first_not_of(" \t\r\n", i);
        if (j == std::string_view::npos || json[j] != ':') continue;  // a value, not a name
        j = json.find_first_not_of(" \t\r\n", j + 1);
        if (j == std::string_view::npos || json[j] != '"') {
            // Goes on at the value itself, so pairs inside a nested object are still found.
            i = j;
            continue;
        }
        i = j;
        out.emplace_back(std::move(name), read_string(json, i));
    }
    return out;
}

crypto::Bytes from_hex(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        ADD_FAILURE() << "not a hex digit: " << c;
        return 0;
    };
    // The test is marked as failed but the conversion goes on; "abc" yields the single byte 0xab.
    EXPECT_EQ(hex.size() % 2, 0u);
    crypto::Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return out;
}

std::string to_hex(crypto::ByteView bytes) {
    static const char* kDigits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace kelu::test
