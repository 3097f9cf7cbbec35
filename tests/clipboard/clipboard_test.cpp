/*
 * Pins the text hash to fixed values and checks the clipboard payload, one flags byte followed by
 * the UTF-8 text, by a round trip and at its smallest and largest accepted sizes.
 */
#include <gtest/gtest.h>

#include <string>

#include "clipboard/clipboard.h"

using namespace kelu::clipboard;

TEST(ClipboardHash, IsFnv1a64) {
    // Published FNV-1a 64-bit test vectors.
    EXPECT_EQ(text_hash(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(text_hash("a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(text_hash("foobar"), 0x85944171F73967E8ull);
    // Bytes above 0x7F count as unsigned (UTF-8 texts).
    EXPECT_NE(text_hash("\xC3\xA9"), text_hash("\xC3\xA8"));
}

TEST(ClipboardPayload, EncodeThenDecode) {
    const std::string text = "copy \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xE2\x80\x94 done";
    const auto bytes = encode_clipboard_payload(text, kPasteFlag);
    ASSERT_EQ(bytes.size(), text.size() + 1);
    EXPECT_EQ(bytes[0], kPasteFlag);
    const auto back = decode_clipboard_payload(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->flags, kPasteFlag);
    EXPECT_EQ(back->text, text);
}

TEST(ClipboardPayload, DecodeLimits) {
    EXPECT_FALSE(decode_clipboard_payload({}));
    // A lone flags byte decodes to empty text, while a payload without even that byte is refused.
    const kelu::protocol::Bytes flags_only{0};
    const auto empty = decode_clipboard_payload(flags_only);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");

    // The limit counts the text alone: one flags byte plus kMaxClipboardText bytes still decodes,
    // and one more 'x' makes it fail.
    kelu::protocol::Bytes largest(kMaxClipboardText + 1, 'x');
    largest[0] = 0;
    const auto fits = decode_clipboard_payload(largest);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->text.size(), kMaxClipboardText);
    largest.push_back('x');
    EXPECT_FALSE(decode_clipboard_payload(largest));
}
