#include <gtest/gtest.h>

#include "clipboard/text_hash.h"

using namespace kelu::clipboard;

TEST(ClipboardHash, IsFnv1a64) {
    // Published FNV-1a 64-bit test vectors.
    EXPECT_EQ(text_hash(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(text_hash("a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(text_hash("foobar"), 0x85944171F73967E8ull);
    // Bytes above 0x7F count as unsigned (UTF-8 texts).
    EXPECT_NE(text_hash("\xC3\xA9"), text_hash("\xC3\xA8"));
}
