/*
 * Checks that secret text survives being protected and revealed, and that the marker at its start
 * decides how a stored value is read. Text without the marker is passed through as plain, while
 * marked text that can't be opened gives an empty string.
 */
#include <gtest/gtest.h>

#include "settings/secret_text_win.h"

using namespace kelu::config;

TEST(SecretText, ProtectedRoundTrip) {
    // The samples cover plain ASCII, multi-byte UTF-8 with punctuation, and a text of 300 bytes.
    for (const std::string& plain :
         {std::string("abc123xyz"), std::string("p\xc3\xa4ss w\xd8\xb1rd!%"),
          std::string(300, 'z')}) {
        const std::string stored = protect_secret_text(plain);
        ASSERT_TRUE(stored.starts_with(kProtectedTextMarker));
        EXPECT_EQ(stored.find(plain), std::string::npos);
        EXPECT_EQ(reveal_secret_text(stored), plain);
    }
    // Empty text stays empty and gets no marker, so an unset secret is stored as an empty value.
    EXPECT_EQ(protect_secret_text(""), "");
    EXPECT_EQ(reveal_secret_text(""), "");
}

TEST(SecretText, PlainAndDamagedValues) {
    EXPECT_EQ(reveal_secret_text("written by an older version"), "written by an older version");
    std::string stored = protect_secret_text("secret");
    stored.resize(stored.size() / 2 / 4 * 4);  // cut short, still valid base64
    EXPECT_EQ(reveal_secret_text(stored), "");
    // The marker rules out the plain-text path, so the damaged text must not be handed back as if
    // it were the secret.
    EXPECT_EQ(reveal_secret_text(std::string(kProtectedTextMarker) + "not base64!"), "");
}
