// The one reader of decimal numbers in texts the program is given: command-line ports, relay
// addresses and files, and the relay server's options and signaling lines. Each caller applies
// its own range.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelu::protocol {

enum class DecimalForm {
    // As the C runtime reads a number: leading blanks, an optional sign, a run of digits; what
    // follows the digits is ignored.
    Leading,
    // The whole text is an optional sign and digits, nothing else.
    Whole,
    // The whole text is digits only: no blank, no sign.
    Digits,
};

// The value, or nullopt when there is no digit where one is needed, something is left over that
// the form does not allow, or the value does not fit in 64 bits.
[[nodiscard]] std::optional<std::int64_t> parse_decimal(std::string_view text,
                                                        DecimalForm form = DecimalForm::Leading);

}  // namespace kelu::protocol
