/*
 * Checks how device IDs are cleaned, displayed, stored in fixed-size fields and generated. The
 * generator tests use fixed seeds, so their results repeat from run to run; only the last one uses
 * the self-seeded overload.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "protocol/device_id.h"

using namespace kelu::protocol;

TEST(DeviceId, Normalise) {
    // Non-digits are dropped and the result is cut to nine digits. The literals are split on
    // purpose: "\0" "3" keeps the 3 out of the octal escape, and the explicit length 4 carries the
    // zero byte into the string.
    const std::pair<std::string, std::string> cases[] = {
        {"123-456-789", "123456789"},
        {"123 456 789", "123456789"},
        {"12a34", "1234"},
        {"1234567890123", "123456789"},
        {"", ""},
        {"abc", ""},
        {std::string("12\0" "3", 4), "123"},
        {"\xD9\xA1\xD9\xA2" "45", "45"},  // Arabic-Indic digits are not digits here
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_device_id(in), out) << in;
}

TEST(DeviceId, ValidityAndDisplay) {
    EXPECT_FALSE(is_valid_device_id("12345678"));
    EXPECT_TRUE(is_valid_device_id("123456789"));
    EXPECT_TRUE(is_valid_device_id("1234567890"));
    EXPECT_FALSE(is_valid_device_id(""));
    EXPECT_EQ(format_device_id("123456789"), "123 456 789");
    EXPECT_EQ(format_device_id("123-456-789"), "123 456 789");
    EXPECT_EQ(format_device_id("1234"), "1234");
    EXPECT_EQ(format_device_id("letters"), "");
}

TEST(DeviceId, IdFields) {
    std::uint8_t field[12];
    // Filled with 0xFF so that the trailing zeros can only come from write_id_field itself.
    std::memset(field, 0xFF, sizeof field);
    write_id_field(field, 12, "987654321");
    const std::uint8_t expected[12] = {'9', '8', '7', '6', '5', '4', '3', '2', '1', 0, 0, 0};
    EXPECT_EQ(std::memcmp(field, expected, 12), 0);

    // A shorter ID over a longer one: the rest of the field must be cleared, or old digits would
    // remain.
    write_id_field(field, 12, "98-76");
    const std::uint8_t expected2[12] = {'9', '8', '7', '6', 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(field, expected2, 12), 0);

    std::uint8_t small[4];
    write_id_field(small, 4, "123456789");  // always ends with a zero byte
    EXPECT_EQ(std::memcmp(small, "123\0", 4), 0);
    write_id_field(nullptr, 12, "1");  // nothing happens
    write_id_field(small, 0, "1");

    const std::uint8_t zeros[12] = {};
    EXPECT_EQ(read_id_field(zeros, 12), "");
    // A zero byte inside the field is skipped and does not end the ID, so 123, zero, 45 reads as
    // 12345.
    const std::uint8_t split[12] = {'1', '2', '3', 0, '4', '5', 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(read_id_field(split, 12), "12345");
    EXPECT_EQ(read_id_field(nullptr, 12), "");
    EXPECT_EQ(read_id_field(split, 0), "");
}

TEST(DeviceId, GeneratorMatchesTheRejectionRule) {
    // Re-derive the first IDs of a fixed seed by hand: multiply-and-shift with rejection.
    std::mt19937 reference(42), rng(42);
    for (int i = 0; i < 1000; ++i) {
        std::uint64_t p;
        std::uint32_t low;
        do {
            // The high word is 0 to 899999999, the low word decides rejection. 694967296 is 2^32
            // mod 900000000, so each result keeps exactly four raw values: raw 1 to 4 give ID
            // 100000000, while raw 5 leaves a low word of 205032704 and is drawn again.
            p = static_cast<std::uint64_t>(reference()) * 900000000ull;
            low = static_cast<std::uint32_t>(p);
        } while (low < 694967296u);
        EXPECT_EQ(generate_device_id(rng), std::to_string((p >> 32) + 100000000ull));
    }
}

TEST(DeviceId, GeneratedIdsAreUniform) {
    // Chi-square over 90 equal buckets (first two digits 10..99) from a fixed seed.
    std::mt19937 rng(20261213);
    constexpr int kBuckets = 90, kDraws = 200000;
    std::vector<int> counts(kBuckets, 0);
    long long min_id = 999999999, max_id = 0;
    for (int i = 0; i < kDraws; ++i) {
        const std::string id = generate_device_id(rng);
        ASSERT_EQ(id.size(), 9u);
        const long long v = std::stoll(id);
        min_id = std::min(min_id, v);
        max_id = std::max(max_id, v);
        // 123456789 gives 23456789 / 10000000 = 2, the bucket for IDs starting with 12. The
        // largest ID lands in bucket 89.
        ++counts[(v - 100000000) / 10000000];
    }
    EXPECT_GE(min_id, 100000000);
    EXPECT_LE(max_id, 999999999);
    const double expected = static_cast<double>(kDraws) / kBuckets;
    double chi2 = 0;
    for (int c : counts) chi2 += (c - expected) * (c - expected) / expected;
    // 89 degrees of freedom: the 99.9th percentile is about 139.
    EXPECT_LT(chi2, 139.0);
    // Last digit uniform too (0..9).
    std::mt19937 rng2(7);
    std::vector<int> last(10, 0);
    for (int i = 0; i < 100000; ++i) ++last[generate_device_id(rng2).back() - '0'];
    double chi2_last = 0;
    for (int c : last) chi2_last += (c - 10000.0) * (c - 10000.0) / 10000.0;
    EXPECT_LT(chi2_last, 27.9);  // 9 degrees of freedom, 99.9th percentile
}

TEST(DeviceId, ThreadsSeedTheirOwnGenerators) {
    // Each thread fills its own set, read only after the joins, so no lock is needed.
    std::set<std::string> a, b;
    std::thread t1([&] { for (int i = 0; i < 50; ++i) a.insert(generate_device_id()); });
    std::thread t2([&] { for (int i = 0; i < 50; ++i) b.insert(generate_device_id()); });
    t1.join();
    t2.join();
    // Independent random seeds: the two sequences are not the same sequence.
    EXPECT_NE(a, b);
    for (const auto& id : a) EXPECT_TRUE(is_valid_device_id(id) && id[0] != '0');
}
