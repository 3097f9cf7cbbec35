#include "clipboard/text_hash.h"

namespace kelu::clipboard {

std::uint64_t text_hash(std::string_view text) {
    std::uint64_t value = 0xCBF29CE484222325ull;  // FNV offset basis
    for (const char c : text) {
        value ^= static_cast<std::uint8_t>(c);
        value *= 0x100000001B3ull;  // FNV prime
    }
    return value;
}

}  // namespace kelu::clipboard
