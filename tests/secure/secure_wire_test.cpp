// Layouts of the secure handshake datagrams, how older peers' clear ones are told apart, and the
// fixed texts of the handshake.
#include <gtest/gtest.h>

#include <string>

#include "protocol/messages.h"
#include "secure/handshake_text.h"
#include "secure/secure_wire.h"

namespace kelu::secure {
namespace {

using protocol::MessageType;

// Fills n bytes counting up from 0xA0, so a shifted, cut or reordered copy fails the comparison.
// The largest size used here, 96, ends at 0xA0 + 95 = 0xFF; a longer one would wrap to 0 and start
// repeating values.
Bytes noise_bytes(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0xA0 + i);
    return b;
}

TEST(SecureWire, HelloAndAckLayouts) {
    const Bytes hello = build_secure_hello("123456789", "987654321", noise_bytes(32));
    // 58 bytes of the clear layout, 4 of magic, 1 version, 1 flags and the 32-byte noise message:
    // 58 + 4 + 1 + 1 + 32 = 96.
    ASSERT_EQ(hello.size(), 96u);
    EXPECT_EQ(std::string(hello.begin() + 58, hello.begin() + 62), "KSE1");
    EXPECT_EQ(hello[62], 1);
    EXPECT_EQ(hello[63], 0);
    EXPECT_EQ(Bytes(hello.begin() + 64, hello.end()), noise_bytes(32));
    // The first 58 bytes are an older Hello with zero proof bytes: the relay's reader takes them.
    EXPECT_EQ(Bytes(hello.begin(), hello.begin() + 58),
              protocol::build_hello("123456789", "987654321"));
    // The clear reader gets the whole 96 bytes, so it has to accept a datagram that runs on past
    // the 58 it knows.
    const auto relay_view = protocol::read_hello(hello);
    ASSERT_TRUE(relay_view);
    EXPECT_TRUE(relay_view->plain_ids);
    EXPECT_EQ(relay_view->target_id, "123456789");
    EXPECT_EQ(relay_view->client_id, "987654321");

    const Bytes ack = build_secure_hello_ack("123456789", "987654321", noise_bytes(96));
    // The same 64 bytes precede the noise message as in the Hello, so 64 + 96 = 160.
    ASSERT_EQ(ack.size(), 160u);
    EXPECT_EQ(std::string(ack.begin() + 58, ack.begin() + 62), "KSE1");
    const auto relay_ack = protocol::read_hello_ack(ack);
    ASSERT_TRUE(relay_ack && relay_ack->plain_ids);
    EXPECT_EQ(relay_ack->client_id, "987654321");

    const auto read = read_secure_hello(hello);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ids.client_id, "987654321");
    EXPECT_EQ(Bytes(read->noise_message.begin(), read->noise_message.end()), noise_bytes(32));
    const auto read_ack = read_secure_hello_ack(ack);
    ASSERT_TRUE(read_ack);
    EXPECT_EQ(read_ack->noise_message.size(), 96u);
}

TEST(SecureWire, FormsOfHello) {
    const Bytes secure = build_secure_hello("123456789", "987654321", noise_bytes(32));
    // Each call edits a fresh copy of the valid Hello, so a row differs from it by that one edit
    // alone and rows cannot affect each other.
    auto changed = [&](auto edit) {
        Bytes b = secure;
        edit(b);
        return b;
    };
    struct Case {
        const char* name;
        Bytes payload;
        HelloForm form;
    };
    // The magic at bytes 58 to 61 splits the rows: without it, or when the datagram ends before
    // it, the form is Clear. With it, a wrong version, a size of 95 or 97 instead of 96, or a
    // non-zero byte in the clear proof area makes the datagram Invalid, not Clear. The flags byte
    // does not affect the form.
    const Case cases[] = {
        {"secure", secure, HelloForm::Secure},
        {"older peer's 58 bytes", protocol::build_hello("123456789", "987654321"),
         HelloForm::Clear},
        {"older peer with proof",
         protocol::build_hello("123456789", "987654321", protocol::HelloProofBytes{1}),
         HelloForm::Clear},
        {"short older form", Bytes(secure.begin(), secure.begin() + 46), HelloForm::Clear},
        {"other magic", changed([](Bytes& b) { b[61] = '2'; }), HelloForm::Clear},
        {"version 2", changed([](Bytes& b) { b[62] = 2; }), HelloForm::Invalid},
        {"cut", changed([](Bytes& b) { b.pop_back(); }), HelloForm::Invalid},
        {"longer", changed([](Bytes& b) { b.push_back(0); }), HelloForm::Invalid},
        {"clear proof bytes set", changed([](Bytes& b) { b[40] = 1; }), HelloForm::Invalid},
        {"flags set (ignored)", changed([](Bytes& b) { b[63] = 0x80; }), HelloForm::Secure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hello_form(c.payload, MessageType::Hello), c.form);
        // The reader and the classifier must agree: only a payload classed as Secure may yield a
        // parsed Hello.
        EXPECT_EQ(read_secure_hello(c.payload).has_value(), c.form == HelloForm::Secure);
    }
    // A HelloAck is 160 bytes; a Hello's size is wrong for it.
    EXPECT_EQ(hello_form(secure, MessageType::HelloAck), HelloForm::Invalid);
    EXPECT_EQ(
        hello_form(protocol::build_hello_ack("123456789", "987654321"), MessageType::HelloAck),
        HelloForm::Clear);
}

TEST(HandshakeText, PrologueFingerprintProofAndKeyText) {
    // Spaces in an ID are dropped before it enters the prologue, so a grouped and an ungrouped
    // spelling give the same bytes. The target ID comes first, then the client ID.
    const auto prologue = handshake_prologue("123 456 789", "987654321");
    ASSERT_TRUE(prologue);
    EXPECT_EQ(std::string(prologue->begin(), prologue->end()), "KeluDesk KSE1123456789987654321");
    EXPECT_FALSE(handshake_prologue("12345678", "987654321"));
    EXPECT_FALSE(handshake_prologue("123456789", ""));

    // RFC 7748's Alice public key; SHA-256 of it begins 300c9c9603b92a4b.
    const auto key =
        key_from_hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    ASSERT_TRUE(key);
    // The fingerprint shows the first 8 bytes of the digest as 16 hex digits in groups of four.
    EXPECT_EQ(fingerprint_text(*key), "300c 9c96 03b9 2a4b");
    EXPECT_EQ(key_hex(*key), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    // Empty, 4 digits, 63 digits, and 64 characters with one that is not hex: a key needs exactly
    // 64 hex digits.
    for (const char* bad :
         {"", "8520", "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6",
          "x520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"})
        EXPECT_FALSE(key_from_hex(bad)) << bad;

    // HMAC-SHA-256(key 00..1f, "KeluDesk KSE1 password" + 32 bytes of ab), as any HMAC computes it.
    crypto::Key verifier{};
    for (int i = 0; i < 32; ++i) verifier[i] = static_cast<std::uint8_t>(i);
    crypto::Digest hash{};
    hash.fill(0xab);
    const auto proof = password_proof(verifier, hash);
    ASSERT_TRUE(proof);
    // The expected value is a constant, so a change to the label or to the order of the inputs
    // fails here, even though two peers built from the same code would still agree.
    EXPECT_EQ(key_hex(*proof), "1d24676eb30f10f29fe10331a811d430964b6dd56f7724ab1f82d15872fa8477");
}

}  // namespace
}  // namespace kelu::secure
