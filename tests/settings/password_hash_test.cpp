// The unattended-access password's hash texts and the proofs made from them, portable: the
// stored forms are fixed (hashes written by earlier versions must still verify).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "crypto/x25519.h"
#include "secure/client_handshake.h"
#include "secure/host_handshake.h"
#include "settings/text_codec.h"
#include "settings/unattended_password.h"

using namespace kelu::config;

namespace {
bool lower_hex_only(std::string_view s) {
    return s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}
}  // namespace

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

// Hash texts as earlier versions stored them: the proofs and verifiers made from the typed
// password still match them.
TEST(PasswordHash, StoredTextsOfEarlierVersionsStillVerify) {
    const std::string pbkdf2_text =
        "pbkdf2:100000:4d222a206cc367bc55bab4e67544f1b9f38c6a81575ab31981022dc1b23eba34";
    EXPECT_TRUE(verify_hello_proof(pbkdf2_text, "123456789", "555666777",
                                   make_hello_proof("correct horse", "123456789", "555666777")));
    EXPECT_FALSE(verify_hello_proof(pbkdf2_text, "123456789", "555666777",
                                    make_hello_proof("correct hors", "123456789", "555666777")));
    EXPECT_EQ(password_verifier_for_host("correct horse", "123456789"),
              password_verifier_of_hash(pbkdf2_text));
    const std::string sha256_text =
        "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(hash_unattended_password("abc", ""), sha256_text);
}
