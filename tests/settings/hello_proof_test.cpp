/*
 * Pins the exact text a hello proof is computed over, and the byte comparisons used on proofs.
 * Both IDs are reduced to their digits before they are joined, so spaces and dashes do not alter
 * the message, while swapping the two IDs does.
 */
#include <gtest/gtest.h>

#include <vector>

#include "crypto/bytes.h"
#include "settings/unattended_password.h"

using namespace kelu::config;

TEST(HelloProof, MessageBindsBothIdsByTheirDigits) {
    EXPECT_EQ(hello_proof_message("123456789", "987654321"),
              "KeluDesk/hello-proof/v1:123456789/987654321");
    EXPECT_EQ(hello_proof_message("123 456 789", "987-654-321"),
              hello_proof_message("123456789", "987654321"));
    EXPECT_EQ(hello_proof_message("", ""), "KeluDesk/hello-proof/v1:/");
    // The separator keeps the two IDs apart: moving a digit across it changes the message.
    EXPECT_NE(hello_proof_message("12345678", "9987654321"),
              hello_proof_message("123456789", "987654321"));
    EXPECT_NE(hello_proof_message("111111111", "222222222"),
              hello_proof_message("222222222", "111111111"));
}

TEST(HelloProof, ConstantTimeCompare) {
    const std::vector<std::uint8_t> a(32, 7);
    std::vector<std::uint8_t> b = a;
    EXPECT_TRUE(kelu::crypto::equal_in_constant_time(a, b));
    // First, middle and last byte each get one flipped bit, so a compare that skips either end
    // fails here.
    for (std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{31}}) {
        b = a;
        b[i] ^= 0x80;
        EXPECT_FALSE(kelu::crypto::equal_in_constant_time(a, b)) << i;
    }
    // 31 equal bytes against 32: a matching prefix is not equality.
    EXPECT_FALSE(kelu::crypto::equal_in_constant_time(a, std::vector<std::uint8_t>(31, 7)));
    EXPECT_TRUE(kelu::crypto::equal_in_constant_time({}, {}));

    EXPECT_TRUE(is_zero_proof(HelloProof{}));
    HelloProof p{};
    p[31] = 1;
    EXPECT_FALSE(is_zero_proof(p));
}
