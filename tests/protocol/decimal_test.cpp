/*
 * Runs one table of texts through parse_decimal in its three forms and compares each result with
 * the expected number or refusal.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "protocol/decimal.h"

using kelu::protocol::DecimalForm;
using kelu::protocol::parse_decimal;

TEST(ParseDecimal, ReadsEachFormAsItsCallersNeed) {
    constexpr auto none = std::nullopt;
    struct Case {
        std::string_view text;
        // An empty optional means refused. Leading skips blanks and ignores what follows the
        // number, Whole takes a minus sign but no blanks or trailing text, and Digits takes digits
        // only. Overflow is refused, not clamped: 9223372036854775807 passes in all forms and one
        // more in none.
        std::optional<std::int64_t> leading, whole, digits;
    } cases[] = {
        {"6000", 6000, 6000, 6000},
        {"  +42x", 42, none, none},  // runtime style: blanks, sign, trailing text ignored
        {"-7", -7, -7, none},
        {"\t\n 12", 12, none, none},
        {"", none, none, none},
        {"+", none, none, none},
        {"abc", none, none, none},
        {"12 ", 12, none, none},
        {"007", 7, 7, 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", none, none, none},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(),
         std::numeric_limits<std::int64_t>::min(), none},
        {"-9223372036854775809", none, none, none},
        {"99999999999999999999999", none, none, none},
    };
    for (const Case& c : cases) {
        // Names the failing row, since the checks below are shared by all rows.
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parse_decimal(c.text, DecimalForm::Leading), c.leading);
        EXPECT_EQ(parse_decimal(c.text, DecimalForm::Whole), c.whole);
        EXPECT_EQ(parse_decimal(c.text, DecimalForm::Digits), c.digits);
    }
}
