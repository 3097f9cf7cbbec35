// The published Noise_XX_25519_ChaChaPoly_SHA256 vectors, byte for byte: every handshake
// message, the handshake hash and the transport messages after Split().
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "crypto/json_strings.h"
#include "crypto/noise_handshake.h"
#include "noise_xx_vectors.h"

namespace kelu::crypto {
namespace {

using test::from_hex;
using test::to_hex;

// One published test case. The first three messages are the handshake and the rest are transport
// messages, in file order; all other strings are kept by name in fields.
struct Vector {
    std::map<std::string, std::string> fields;
    std::vector<std::pair<Bytes, Bytes>> messages;  // payload, ciphertext
};

std::vector<Vector> read_vectors() {
    std::vector<Vector> out;
    for (const auto& [name, value] : test::json_string_pairs(kNoiseXXVectorsJson)) {
        // The pairs arrive as one flat list, so this name marks where a new vector begins. It has
        // to be the first string of each vector: a field placed before it would be filed under the
        // previous one.
        if (name == "protocol_name") out.emplace_back();
        if (out.empty()) continue;  // the file's own description
        if (name == "payload") {
            // A payload opens a new message and the ciphertext that follows completes it, so each
            // payload has to come first; back() on an empty list is undefined.
            out.back().messages.emplace_back(from_hex(value), Bytes{});
        } else if (name == "ciphertext") {
            out.back().messages.back().second = from_hex(value);
        } else {
            out.back().fields[name] = value;
        }
    }
    return out;
}

KeyPair pair_of(const std::string& hex) {
    const Bytes b = from_hex(hex);
    Key k{};
    // Copies at most k.size() bytes: shorter input leaves zeros at the end, longer input is cut.
    std::copy_n(b.begin(), std::min(b.size(), k.size()), k.begin());
    auto pair = key_pair_from_private(k);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that has to return one.
    EXPECT_TRUE(pair.has_value());
    return pair.value_or(KeyPair{});
}

TEST(NoiseVectors, HandshakeAndTransportMatchByteForByte) {
    const auto vectors = read_vectors();
    ASSERT_FALSE(vectors.empty());
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.fields.at("protocol_name"));
        ASSERT_EQ(v.fields.at("protocol_name"), kNoiseXXName);
        // Protects the handshake loop, which reads messages 0 to 2 without a further check.
        ASSERT_GE(v.messages.size(), 3u);
        const Bytes init_prologue = from_hex(v.fields.at("init_prologue"));
        const Bytes resp_prologue = from_hex(v.fields.at("resp_prologue"));
        // The ephemeral keys are given as well as the static ones. With random ones the output
        // would differ on each run and could not be compared with published bytes.
        NoiseXX initiator(NoiseRole::Initiator, pair_of(v.fields.at("init_static")), init_prologue,
                          pair_of(v.fields.at("init_ephemeral")));
        NoiseXX responder(NoiseRole::Responder, pair_of(v.fields.at("resp_static")), resp_prologue,
                          pair_of(v.fields.at("resp_ephemeral")));

        // Handshake: initiator, responder, initiator.
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE("handshake message " + std::to_string(i));
            NoiseXX& writer = i % 2 == 0 ? initiator : responder;
            NoiseXX& reader = i % 2 == 0 ? responder : initiator;
            const auto& [payload, ciphertext] = v.messages[i];
            const auto written = writer.write_message(payload);
            ASSERT_TRUE(written.has_value());
            EXPECT_EQ(to_hex(*written), to_hex(ciphertext));
            // Reads the published bytes, not the ones just written, so reading is checked
            // independently of writing.
            const auto read = reader.read_message(ciphertext);
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(to_hex(*read), to_hex(payload));
        }
        ASSERT_TRUE(initiator.finished());
        ASSERT_TRUE(responder.finished());
        EXPECT_EQ(to_hex(initiator.handshake_hash()), v.fields.at("handshake_hash"));
        EXPECT_EQ(to_hex(responder.handshake_hash()), v.fields.at("handshake_hash"));
        EXPECT_EQ(responder.remote_static(), pair_of(v.fields.at("init_static")).public_key);
        EXPECT_EQ(initiator.remote_static(), pair_of(v.fields.at("resp_static")).public_key);

        // Transport: the turns go on alternating, the responder first.
        auto [i_send, i_recv] = initiator.split().value();
        auto [r_send, r_recv] = responder.split().value();
        for (std::size_t i = 3; i < v.messages.size(); ++i) {
            SCOPED_TRACE("transport message " + std::to_string(i));
            // Message 3 is odd and comes from the responder, message 4 from the initiator, and so
            // on.
            const bool from_initiator = i % 2 == 0;
            // References, not copies: each state counts its nonce up with every message. A copy
            // would start again from the same nonce each time, and the second message in a
            // direction would no longer match. For the same reason the messages must be taken in
            // file order.
            CipherState& send = from_initiator ? i_send : r_send;
            CipherState& recv = from_initiator ? r_recv : i_recv;
            const auto& [payload, ciphertext] = v.messages[i];
            const auto sealed = send.encrypt_with_ad({}, payload);
            ASSERT_TRUE(sealed.has_value());
            EXPECT_EQ(to_hex(*sealed), to_hex(ciphertext));
            const auto opened = recv.decrypt_with_ad({}, ciphertext);
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(*opened, payload);
        }
    }
}

}  // namespace
}  // namespace kelu::crypto
