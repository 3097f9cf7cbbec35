/*
 * Parses decimal text in one pass: blanks, sign, digits, then a check of what is left, with `form`
 * deciding which of these are allowed.
 */
#include "protocol/decimal.h"

#include <limits>

namespace kelu::protocol {

std::optional<std::int64_t> parse_decimal(std::string_view text, DecimalForm form) {
    std::size_t i = 0;
    if (form == DecimalForm::Leading) {
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    }
    bool negative = false;
    if (form != DecimalForm::Digits && i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t first_digit = i;
    // Accumulate as a negative number so that the smallest 64-bit value fits too.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        // Tests before multiplying, so nothing overflows. At value -922337203685477580 a digit 8
        // still fits and gives the minimum; for 9 the limit becomes -922337203685477579 and the
        // number is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (i == first_digit) return std::nullopt;
    if (form != DecimalForm::Leading && i != text.size()) return std::nullopt;
    if (negative) return value;
    // The minimum has no positive counterpart, so 9223372036854775808 fits only with a minus sign.
    if (value == kMin) return std::nullopt;
    return -value;
}

}  // namespace kelu::protocol
