#include <gtest/gtest.h>

#include "settings/registry_test_support.h"
#include "settings/text_codec.h"
#include "settings/unattended_password.h"

using namespace kelu::config;
using namespace kelu::test;

namespace {
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

bool lower_hex_only(std::string_view s) {
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void set_device_id(const std::string& id) {
    app_config().update([&](AppConfig& c) { c.KeluId = id; });
}
std::string shared_hash() {
    return app_config().read([](const AppConfig& c) { return c.UnattendedPasswordHash; });
}
}  // namespace

// FIPS 180 examples: the one-block and the two-block message.
TEST(PasswordCrypto, Sha256MatchesPublishedVectors) {
    EXPECT_EQ(to_lower_hex(sha256(bytes("abc")).value()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(
        to_lower_hex(
            sha256(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")).value()),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// PBKDF2-HMAC-SHA256 vectors of RFC 7914, section 11.
TEST(PasswordCrypto, Pbkdf2MatchesPublishedVectors) {
    EXPECT_EQ(to_lower_hex(pbkdf2_hmac_sha256(bytes("passwd"), bytes("salt"), 1, 64).value()),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(to_lower_hex(pbkdf2_hmac_sha256(bytes("Password"), bytes("NaCl"), 80000, 64).value()),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

TEST(PasswordCrypto, SaltComesFromTheDeviceId) {
    // SHA-256 of "KeluDesk/unattended/v1:123456789", first 16 bytes.
    EXPECT_EQ(to_lower_hex(derive_password_salt("123456789").value()),
              "12ebc2791dc4dcf1bd8259fac2f52af5");
    for (std::string_view id : {"", "12345678", "1234567890"}) {
        EXPECT_FALSE(derive_password_salt(id).has_value()) << id;
    }
    EXPECT_TRUE(derive_password_salt("abcdefghi").has_value());
}

TEST(PasswordHash, Forms) {
    // Known answer computed independently with the same prefix, ID and iteration count.
    EXPECT_EQ(hash_unattended_password("correct horse", "123456789"),
              "pbkdf2:100000:4d222a206cc367bc55bab4e67544f1b9f38c6a81575ab31981022dc1b23eba34");
    EXPECT_EQ(hash_unattended_password("abc", ""),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hash_unattended_password("correct horse", "12345678"),
              "sha256:4104d36f8da2c254349f85836793ebe029e0c957063a34c91c2e9203187b5631");
    EXPECT_EQ(hash_unattended_password("", "123456789"), "");

    const std::string a = hash_unattended_password("p\xc3\xa4ss", "111222333");
    ASSERT_EQ(a.size(), 78u);
    EXPECT_TRUE(a.starts_with("pbkdf2:100000:"));
    EXPECT_TRUE(lower_hex_only(a.substr(14)));
    EXPECT_EQ(hash_unattended_password("p\xc3\xa4ss", "111222333"), a);
    EXPECT_NE(hash_unattended_password("p\xc3\xa4ss", "111222334"), a);
    EXPECT_TRUE(hash_unattended_password("p\xc3\xa4ss", "abc-def-g").starts_with("pbkdf2:100000:"));
    const std::string s = hash_unattended_password("p\xc3\xa4ss", "");
    ASSERT_EQ(s.size(), 71u);
    EXPECT_TRUE(lower_hex_only(s.substr(7)));
}

using UnattendedPassword = ProgramRegistryTest;

TEST_F(UnattendedPassword, SetStoresTheHashEverywhere) {
    set_device_id("123456789");
    AppConfig screen;
    ASSERT_TRUE(set_unattended_password("correct horse", screen));
    const std::string expected =
        "pbkdf2:100000:4d222a206cc367bc55bab4e67544f1b9f38c6a81575ab31981022dc1b23eba34";
    EXPECT_EQ(screen.UnattendedPasswordHash, expected);
    EXPECT_EQ(shared_hash(), expected);
    EXPECT_EQ(read_text(kCurrentKey, L"UnattendedPasswordHash"),
              std::wstring(expected.begin(), expected.end()));

    // Refused: nothing changes anywhere.
    EXPECT_FALSE(set_unattended_password("", screen));
    EXPECT_EQ(screen.UnattendedPasswordHash, expected);
    EXPECT_EQ(shared_hash(), expected);
    EXPECT_EQ(read_text(kCurrentKey, L"UnattendedPasswordHash"),
              std::wstring(expected.begin(), expected.end()));

    // Without a device ID the unsalted form is used.
    set_device_id("");
    ASSERT_TRUE(set_unattended_password("abc", screen));
    EXPECT_EQ(read_text(kCurrentKey, L"UnattendedPasswordHash"),
              L"sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UnattendedPassword, ClearRemovesTheValue) {
    set_device_id("123456789");
    AppConfig screen;
    ASSERT_TRUE(set_unattended_password("pw", screen));
    clear_unattended_password();
    EXPECT_EQ(shared_hash(), "");
    EXPECT_FALSE(value_exists(kCurrentKey, L"UnattendedPasswordHash"));

    reset_program_registry();
    clear_unattended_password();
    EXPECT_TRUE(key_exists(kCurrentKey));
    EXPECT_FALSE(value_exists(kCurrentKey, L"UnattendedPasswordHash"));
    clear_unattended_password();
    EXPECT_FALSE(value_exists(kCurrentKey, L"UnattendedPasswordHash"));
}
