/*
 * Follows an unattended password from being set to being checked, against the test registry.
 * Setting it writes one hash to three places: the caller's record, the shared configuration and
 * the registry, where it is held encrypted. The device ID goes into the hash, so each test sets it
 * before the password.
 */
#include <gtest/gtest.h>

#include "platform/wide_text_win.h"
#include "settings/registry_test_support.h"
#include "settings/secret_text_win.h"
#include "settings/unattended_password_win.h"

using namespace kelu::config;
using namespace kelu::test;

namespace {
void set_device_id(const std::string& id) {
    app_config().update([&](AppConfig& c) { c.KeluId = id; });
}
std::string shared_hash() {
    return app_config().read([](const AppConfig& c) { return c.UnattendedPasswordHash; });
}
}  // namespace

using UnattendedPassword = ProgramRegistryTest;

// The hash as the registry holds it, opened; checks on the way that it is not stored plainly.
std::string stored_hash() {
    // A missing value becomes an empty string, which then fails the prefix check instead of
    // passing as a hash.
    const std::string raw =
        kelu::platform::to_utf8(read_text(kCurrentKey, L"UnattendedPasswordHash").value_or(L""));
    EXPECT_EQ(raw.rfind("dpapi1:", 0), 0u) << raw;
    return reveal_secret_text(raw);
}

TEST_F(UnattendedPassword, SetStoresTheHashEverywhere) {
    set_device_id("123456789");
    AppConfig screen;
    ASSERT_TRUE(set_unattended_password("correct horse", screen));
    const std::string expected =
        "pbkdf2:100000:4d222a206cc367bc55bab4e67544f1b9f38c6a81575ab31981022dc1b23eba34";
    EXPECT_EQ(screen.UnattendedPasswordHash, expected);
    EXPECT_EQ(shared_hash(), expected);
    EXPECT_EQ(stored_hash(), expected);

    // Refused: nothing changes anywhere.
    EXPECT_FALSE(set_unattended_password("", screen));
    // A refused password must leave the earlier hash in all three places, or a mistaken entry
    // would lock out the old one.
    EXPECT_EQ(screen.UnattendedPasswordHash, expected);
    EXPECT_EQ(shared_hash(), expected);
    EXPECT_EQ(stored_hash(), expected);

    // Without a device ID the unsalted form is used.
    set_device_id("");
    // With no ID to mix in, the result is the plain SHA-256 of the three bytes "abc".
    ASSERT_TRUE(set_unattended_password("abc", screen));
    EXPECT_EQ(stored_hash(),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UnattendedPassword, ClearRemovesTheValue) {
    set_device_id("123456789");
    AppConfig screen;
    ASSERT_TRUE(set_unattended_password("pw", screen));
    clear_unattended_password();
    // Clearing empties the shared hash and removes the registry value itself rather than storing
    // an empty one.
    EXPECT_EQ(shared_hash(), "");
    EXPECT_FALSE(value_exists(kCurrentKey, L"UnattendedPasswordHash"));

    reset_program_registry();
    // With nothing stored, clearing still ends with the key present and the value absent, and a
    // second call gives the same state.
    clear_unattended_password();
    EXPECT_TRUE(key_exists(kCurrentKey));
    EXPECT_FALSE(value_exists(kCurrentKey, L"UnattendedPasswordHash"));
    clear_unattended_password();
    EXPECT_FALSE(value_exists(kCurrentKey, L"UnattendedPasswordHash"));
}

using HelloProofRegistry = ProgramRegistryTest;

// The host checks against what the sessions screen stored, read back from the registry.
TEST_F(HelloProofRegistry, ProofAgainstTheStoredHash) {
    set_device_id("123456789");
    AppConfig screen;
    // The password ends in a two-byte UTF-8 letter, an a with two dots. The wrong proof below uses
    // a plain a, so folding accents would be noticed.
    ASSERT_TRUE(set_unattended_password("s3cret \xc3\xa4", screen));
    const std::string stored = stored_hash();
    ASSERT_FALSE(stored.empty());
    // The proof is built from the password and the same two IDs that the check receives, while the
    // check itself has just the stored hash.
    EXPECT_TRUE(verify_hello_proof(stored, "123456789", "555666777",
                                   make_hello_proof("s3cret \xc3\xa4", "123456789", "555666777")));
    EXPECT_FALSE(verify_hello_proof(stored, "123456789", "555666777",
                                    make_hello_proof("s3cret a", "123456789", "555666777")));
}
