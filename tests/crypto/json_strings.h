// A small reader for the vector file: every "name": "text" pair in file order, nesting ignored.
// Enough for flat vector files whose values are hex strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/bytes.h"

namespace kelu::test {

std::vector<std::pair<std::string, std::string>> json_string_pairs(std::string_view json);
// Hex digits to bytes; fails the running test on a bad digit.
crypto::Bytes from_hex(std::string_view hex);
std::string to_hex(crypto::ByteView bytes);

}  // namespace kelu::test
