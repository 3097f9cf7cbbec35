// Known answers from RFC 7748 (X25519), RFC 8439 (ChaCha20-Poly1305), FIPS 180 (SHA-256),
// RFC 4231 (HMAC-SHA-256) and RFC 7914 (PBKDF2-HMAC-SHA-256), and the refusals the session
// layer relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto/aead.h"
#include "crypto/json_strings.h"
#include "crypto/random.h"
#include "crypto/sha256.h"
#include "crypto/x25519.h"

namespace kelu::crypto {
namespace {

using test::from_hex;
using test::to_hex;

// Turns hex into a fixed-size key. Copying the smaller of the two lengths keeps the copy inside
// both buffers: shorter hex leaves the zeros from Key k{} at the end, and longer hex is cut.
Key key_of(const std::string& hex) {
    const Bytes b = from_hex(hex);
    Key k{};
    std::copy_n(b.begin(), std::min(b.size(), k.size()), k.begin());
    return k;
}
// Views the characters as bytes without copying, so the string behind the view must outlive its
// use. A literal's closing NUL is not counted: text("abc") is 3 bytes.
ByteView text(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(X25519, Rfc7748KeysAndAgreement) {
    const Key alice = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const Key bob = key_of("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    const auto alice_pub = x25519_public_key(alice);
    const auto bob_pub = x25519_public_key(bob);
    // The checks below dereference both results, so an empty one has to end the test here.
    ASSERT_TRUE(alice_pub && bob_pub);
    EXPECT_EQ(to_hex(*alice_pub),
              "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
    EXPECT_EQ(to_hex(*bob_pub), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    const auto shared = x25519(alice, *bob_pub);
    ASSERT_TRUE(shared);
    EXPECT_EQ(to_hex(*shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side combines its own private key with the other's public key and must reach the same
    // secret. The right side is already known to hold a value, so an empty result on the left
    // would fail the comparison.
    EXPECT_EQ(x25519(bob, *alice_pub), shared);
}

// Refusal is expected as an empty result, so a caller never receives an all-zero secret that it
// could mistake for a usable key.
TEST(X25519, LowOrderPeerKeysAreRefused) {
    // Points whose product with any key is zero: a peer sending one would force a known secret.
    const Key alice = key_of("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    for (const char* hex : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000",
                            "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
        // The three cases share one assertion, so the trace is what names the failing point.
        SCOPED_TRACE(hex);
        EXPECT_FALSE(x25519(alice, key_of(hex)).has_value());
    }
}

// Fresh random keys have no known answers, so the test checks relations instead: the public key
// can be derived again from the private one, and both directions agree.
TEST(X25519, GeneratedPairsAgreeAndDiffer) {
    const auto a = generate_key_pair();
    const auto b = generate_key_pair();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->private_key, b->private_key);
    EXPECT_EQ(x25519_public_key(a->private_key), a->public_key);
    EXPECT_EQ(x25519(a->private_key, b->public_key), x25519(b->private_key, a->public_key));
}

TEST(Random, FillsAndDiffers) {
    std::array<std::uint8_t, 64> a{}, b{};
    ASSERT_TRUE(random_bytes(a));
    ASSERT_TRUE(random_bytes(b));
    // Two independent 64-byte fills match with a chance of 1 in 2^512, so equal arrays mean that
    // the buffers were not filled randomly.
    EXPECT_NE(a, b);
    // An empty span leaves nothing to fill and counts as success, so callers need no special case
    // for length zero.
    EXPECT_TRUE(random_bytes(std::span<std::uint8_t>()));
}

TEST(Aead, Rfc8439SealOpenAndInPlace) {
    Key key{};
    // The key bytes run from 0x80 up to 0x9f.
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
    AeadNonce nonce{};
    const Bytes nonce_bytes = from_hex("070000004041424344454647");
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    const Bytes ad = from_hex("50515253c0c1c2c3c4c5c6c7");
    const std::string plain =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.";
    // The sealed form is the ciphertext, as long as the plain text, followed by the 16-byte tag,
    // which is the last row of digits here.
    const std::string expected =
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da"
        "92728b1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad67594558"
        "5808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691";
    const Bytes sealed = aead_seal(key, nonce, ad, text(plain));
    EXPECT_EQ(to_hex(sealed), expected);

    // In place, both ways, as the datagram path does it.
    Bytes buffer(text(plain).begin(), text(plain).end());
    // Sealing writes the tag after the ciphertext, so the buffer has to grow first. Resizing can
    // also move the storage, which is why data() is taken only afterwards.
    buffer.resize(plain.size() + kAeadTagSize);
    ASSERT_TRUE(
        aead_seal_into(key, nonce, ad, ByteView(buffer.data(), plain.size()), buffer.data()));
    EXPECT_EQ(buffer, sealed);
    // Opening takes ciphertext and tag together but gives back only plain.size() bytes, so the
    // comparison below leaves out the tail.
    ASSERT_TRUE(aead_open_into(key, nonce, ad, buffer, buffer.data()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + plain.size()), plain);
}

TEST(Aead, AnyChangeIsRefusedAndLeavesNoPlainText) {
    const Key key = key_of("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const AeadNonce nonce{};
    const Bytes ad = {1, 2, 3};
    const std::string plain = "secret clipboard text";
    const Bytes sealed = aead_seal(key, nonce, ad, text(plain));
    ASSERT_EQ(sealed.size(), plain.size() + kAeadTagSize);
    // Flips the lowest bit of one byte at a time, over the 21 ciphertext bytes and then the tag,
    // so damage to either part must be refused.
    for (std::size_t i = 0; i < sealed.size(); ++i) {
        Bytes changed = sealed;
        changed[i] ^= 0x01;
        EXPECT_FALSE(aead_open(key, nonce, ad, changed)) << "byte " << i;
    }
    // The 0xAA filling makes the zero check meaningful: zeros can only be there if the refused
    // open wrote them.
    Bytes out(sealed.size(), 0xAA);
    EXPECT_FALSE(aead_open_into(key, nonce, {}, sealed, out.data()));  // other AD
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + plain.size(),
                            [](std::uint8_t b) { return b == 0; }));
    // Only the first nonce byte differs, 1 instead of 0.
    EXPECT_FALSE(aead_open(key, AeadNonce{1}, ad, sealed));
    // One byte less than a tag cannot hold a sealed message, even an empty one.
    EXPECT_FALSE(aead_open(key, nonce, ad, ByteView(sealed).first(kAeadTagSize - 1)));
    // The untouched message still opens, so the refusals above come from the changes and not from
    // a bad key or setup.
    EXPECT_EQ(aead_open(key, nonce, ad, sealed), Bytes(plain.begin(), plain.end()));
}

TEST(Sha256, KnownAnswers) {
    EXPECT_EQ(to_hex(sha256({text("abc")}).value()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The parts are hashed as one joined message: where they are split does not matter, and an
    // empty part adds nothing.
    EXPECT_EQ(sha256({text("a"), text(""), text("bc")}), sha256({text("abc")}));
    // These 56 bytes leave too little room in a 64-byte block for the padding and the 8-byte
    // length, so a second block is needed.
    EXPECT_EQ(
        to_hex(sha256({text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")}).value()),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(to_hex(hmac_sha256(text("Jefe"), {text("what do ya want for nothing?")}).value()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than the block is hashed first (RFC 4231 case 6).
    const Bytes long_key(131, 0xaa);
    EXPECT_EQ(to_hex(hmac_sha256(long_key, {text("Test Using Larger Than Block-Size Key - Hash "
                                                 "Key First")})
                         .value()),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Pbkdf2, KnownAnswersAndRefusals) {
    // 64 bytes are two SHA-256 outputs, so this also covers the second output block and the order
    // in which blocks are joined.
    EXPECT_EQ(to_hex(pbkdf2_hmac_sha256(text("passwd"), text("salt"), 1, 64).value()),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(to_hex(pbkdf2_hmac_sha256(text("Password"), text("NaCl"), 80000, 64).value()),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
    // No rounds or no length is no key.
    EXPECT_FALSE(pbkdf2_hmac_sha256(text("p"), text("s"), 0, 32));
    EXPECT_FALSE(pbkdf2_hmac_sha256(text("p"), text("s"), 1, 0));
}

TEST(ConstantTime, Equality) {
    const Bytes a = {1, 2, 3, 4};
    EXPECT_TRUE(equal_in_constant_time(a, Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(equal_in_constant_time(a, Bytes{1, 2, 3, 5}));
    // A matching prefix is not enough, since the lengths must agree too. Two empty inputs count as
    // equal.
    EXPECT_FALSE(equal_in_constant_time(a, Bytes{1, 2, 3}));
    EXPECT_TRUE(equal_in_constant_time({}, {}));
}

}  // namespace
}  // namespace kelu::crypto
