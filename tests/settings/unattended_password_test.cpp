#include <gtest/gtest.h>

#include "platform/wide_text_win.h"
#include "settings/registry_test_support.h"
#include "settings/secret_text_win.h"
#include "settings/text_codec.h"
#include "settings/unattended_password_win.h"
#include "secure/client_handshake.h"
#include "secure/host_handshake.h"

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

// The hash as the registry holds it, opened; checks on the way that it is not stored plainly.
std::string stored_hash() {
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
    EXPECT_EQ(screen.UnattendedPasswordHash, expected);
    EXPECT_EQ(shared_hash(), expected);
    EXPECT_EQ(stored_hash(), expected);

    // Without a device ID the unsalted form is used.
    set_device_id("");
    ASSERT_TRUE(set_unattended_password("abc", screen));
    EXPECT_EQ(stored_hash(),
              "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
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

// RFC 4231, test case 2, and a key longer than the block (test case 6).
TEST(PasswordCrypto, HmacSha256MatchesPublishedVectors) {
    EXPECT_EQ(
        to_lower_hex(hmac_sha256(bytes("Jefe"), bytes("what do ya want for nothing?")).value()),
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    const std::vector<std::uint8_t> long_key(131, 0xaa);
    EXPECT_EQ(to_lower_hex(hmac_sha256(long_key, bytes("Test Using Larger Than Block-Size Key - "
                                                       "Hash Key First"))
                               .value()),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(HelloProofCrypto, KnownAnswer) {
    // HMAC-SHA-256 keyed with the stored text of "correct horse" on host 123456789, over
    // "KeluDesk/hello-proof/v1:123456789/555666777", computed independently.
    const std::string stored = hash_unattended_password("correct horse", "123456789");
    EXPECT_EQ(to_lower_hex(hello_proof_from_hash(stored, "123456789", "555666777")),
              "b14fa6f3e75ebc4f92a408d1de992834be80be8f28f934ac7062492c222cce2a");
    EXPECT_EQ(make_hello_proof("correct horse", "123 456 789", "555666777"),
              hello_proof_from_hash(stored, "123456789", "555666777"));
    EXPECT_EQ(hello_proof_from_hash("", "123456789", "555666777"), HelloProof{});
}

TEST(HelloProofCrypto, OnlyTheRightPasswordForThisPairVerifies) {
    const std::string host_a = "123456789", host_b = "111222333";
    const std::string client = "555666777", other_client = "555666778";
    const std::string stored_a = hash_unattended_password("correct horse", host_a);
    // Host B has the same password; its hash is salted with its own ID.
    const std::string stored_b = hash_unattended_password("correct horse", host_b);

    const HelloProof proof = make_hello_proof("correct horse", host_a, client);
    ASSERT_FALSE(is_zero_proof(proof));
    EXPECT_TRUE(verify_hello_proof(stored_a, host_a, client, proof));

    HelloProof flipped = proof;
    flipped[5] ^= 1;
    struct Case {
        const char* name;
        std::string stored;
        std::string own_id;
        std::string client_id;
        HelloProof proof;
    } refused[] = {
        {"captured proof, another client ID", stored_a, host_a, other_client, proof},
        {"captured proof, another host ID", stored_b, host_b, client, proof},
        {"captured proof, host keeps its hash but has another ID", stored_a, host_b, client, proof},
        {"wrong password", stored_a, host_a, client,
         make_hello_proof("correct horsE", host_a, client)},
        {"no proof", stored_a, host_a, client, HelloProof{}},
        {"one bit off", stored_a, host_a, client, flipped},
        {"no hash stored", "", host_a, client, proof},
        {"client had no target ID", stored_a, host_a, client,
         make_hello_proof("correct horse", "", client)},
        // A hash set before the device had an ID is the unsalted form: a client cannot know
        // that, so it is asked rather than let in.
        {"unsalted hash on the host", hash_unattended_password("correct horse", ""), host_a, client,
         proof},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(verify_hello_proof(c.stored, c.own_id, c.client_id, c.proof)) << c.name;
    }
    EXPECT_FALSE(verify_hello_proof(stored_a, host_a, client, std::span(proof).first(31)));

    EXPECT_EQ(make_hello_proof("", host_a, client), HelloProof{}) << "no password: all zero";
    EXPECT_EQ(make_hello_proof("correct horse", "12345678", client), HelloProof{});
}

using HelloProofRegistry = ProgramRegistryTest;

// The host checks against what the sessions screen stored, read back from the registry.
TEST_F(HelloProofRegistry, ProofAgainstTheStoredHash) {
    set_device_id("123456789");
    AppConfig screen;
    ASSERT_TRUE(set_unattended_password("s3cret \xc3\xa4", screen));
    const std::string stored = stored_hash();
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(verify_hello_proof(stored, "123456789", "555666777",
                                   make_hello_proof("s3cret \xc3\xa4", "123456789", "555666777")));
    EXPECT_FALSE(verify_hello_proof(stored, "123456789", "555666777",
                                    make_hello_proof("s3cret a", "123456789", "555666777")));
}

// The encrypted handshake's proof: the client derives the verifier from the typed password and
// the host's ID, the host reads it from the hash it stores; only the right password matches.
TEST(SecureProofVerifier, TypedPasswordMatchesTheStoredHash) {
    const std::string stored = hash_unattended_password("correct horse", "123456789");
    const auto host_verifier = password_verifier_of_hash(stored);
    ASSERT_TRUE(host_verifier);
    EXPECT_EQ(password_verifier_for_host("correct horse", "123 456 789"), host_verifier);
    EXPECT_NE(password_verifier_for_host("correct horse", "123456780"), host_verifier);
    EXPECT_FALSE(password_verifier_for_host("", "123456789"));
    EXPECT_FALSE(password_verifier_for_host("correct horse", "1234"));

    const auto host_key = kelu::crypto::generate_key_pair().value();
    const auto client_key = kelu::crypto::generate_key_pair().value();
    for (const char* typed : {"correct horse", "Correct horse"}) {
        kelu::secure::ClientHandshake client(client_key, "123456789", "987654321");
        kelu::secure::HostHandshake host(host_key, "123456789");
        ASSERT_TRUE(host.read_hello(*client.make_hello()).ok());
        ASSERT_TRUE(client.read_hello_ack(*host.make_hello_ack()).ok());
        const auto finish =
            client.make_hello_finish(password_verifier_for_host(typed, "123456789"));
        ASSERT_TRUE(finish.ok());
        ASSERT_TRUE(host.read_hello_finish(*finish).ok());
        EXPECT_EQ(host.proof_matches(*host_verifier), std::string(typed) == "correct horse")
            << typed;
    }
}
