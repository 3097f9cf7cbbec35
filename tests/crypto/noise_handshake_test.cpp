// Two handshake instances talking: keys agree, identities are learnt, and every message that was
// changed, cut, replayed or sent out of turn is refused for good.
#include <gtest/gtest.h>

#include <string>

#include "crypto/noise_handshake.h"

namespace kelu::crypto {
namespace {

const Bytes kPrologue = {'K', 'e', 'l', 'u'};

// Member order matters: the key pairs are declared first because the two handshakes below are
// built from them. Pair{client, host} reuses given identities for a new session, while a plain
// Pair makes new ones.
struct Pair {
    KeyPair client = generate_key_pair().value();
    KeyPair host = generate_key_pair().value();
    NoiseXX initiator{NoiseRole::Initiator, client, kPrologue};
    NoiseXX responder{NoiseRole::Responder, host, kPrologue};
};

// Runs messages 1..3 with the given payloads; stops at the first refusal.
bool run(Pair& p, const Bytes& m3_payload = {}) {
    auto m1 = p.initiator.write_message({});
    if (!m1 || !p.responder.read_message(*m1)) return false;
    auto m2 = p.responder.write_message({});
    if (!m2 || !p.initiator.read_message(*m2)) return false;
    auto m3 = p.initiator.write_message(m3_payload);
    // If message 3 could not be written, payload stays empty and the return below gives false
    // without dereferencing anything.
    auto payload = m3 ? p.responder.read_message(*m3) : std::nullopt;
    // Tests whether a payload arrived, not whether it has bytes, so the default empty payload
    // still counts as success.
    return payload && *payload == m3_payload;
}

TEST(NoiseHandshake, TwoInstancesAgree) {
    Pair p;
    const Bytes proof(32, 0x5a);
    auto m1 = p.initiator.write_message({});
    ASSERT_TRUE(m1);
    EXPECT_EQ(m1->size(), kNoiseXXMessage1);
    ASSERT_TRUE(p.responder.read_message(*m1));
    auto m2 = p.responder.write_message({});
    ASSERT_TRUE(m2);
    EXPECT_EQ(m2->size(), kNoiseXXMessage2);
    ASSERT_TRUE(p.initiator.read_message(*m2));
    // The initiator learns the host's key from message 2, whereas the responder has to wait for
    // message 3 to learn the client's.
    EXPECT_EQ(p.initiator.remote_static(), p.host.public_key);
    EXPECT_EQ(p.initiator.handshake_hash(), p.responder.handshake_hash());
    auto m3 = p.initiator.write_message(proof);
    ASSERT_TRUE(m3);
    // The constant covers everything except the payload, tags included, so 32 bytes of proof add
    // exactly 32.
    EXPECT_EQ(m3->size(), kNoiseXXMessage3 + proof.size());
    EXPECT_EQ(p.responder.read_message(*m3), proof);
    EXPECT_EQ(p.responder.remote_static(), p.client.public_key);
    ASSERT_TRUE(p.initiator.finished() && p.responder.finished());
    EXPECT_EQ(p.initiator.handshake_hash(), p.responder.handshake_hash());

    // Each side gets its sending state first and its receiving state second, so one side's first
    // must match the other's second. The two directions never share a key.
    auto [i_send, i_recv] = p.initiator.split().value();
    auto [r_send, r_recv] = p.responder.split().value();
    EXPECT_EQ(i_send.key(), r_recv.key());
    EXPECT_EQ(i_recv.key(), r_send.key());
    EXPECT_NE(i_send.key(), i_recv.key());
    const Bytes text = {'h', 'i'};
    EXPECT_EQ(r_recv.decrypt_with_ad({}, i_send.encrypt_with_ad({}, text).value()), text);

    // A second session between the same devices gets other keys.
    Pair q{p.client, p.host};
    ASSERT_TRUE(run(q));
    // The identities are the same as before, so the difference has to come from the ephemeral keys
    // made for each session.
    EXPECT_NE(q.initiator.split()->first.key(), i_send.key());
}

TEST(NoiseHandshake, DifferentProloguesDoNotAgree) {
    const KeyPair c = generate_key_pair().value(), h = generate_key_pair().value();
    NoiseXX initiator(NoiseRole::Initiator, c, kPrologue);
    NoiseXX responder(NoiseRole::Responder, h, Bytes{'o', 't', 'h', 'e', 'r'});
    auto m1 = initiator.write_message({});
    ASSERT_TRUE(responder.read_message(*m1));  // message 1 is not yet authenticated
    auto m2 = responder.write_message({});
    // The prologue goes into the running hash at the start, and message 2 is the first message
    // whose tags depend on that hash. This is where different prologues first show.
    EXPECT_FALSE(initiator.read_message(*m2));
    EXPECT_TRUE(initiator.failed());
}

TEST(NoiseHandshake, ChangedOrCutMessagesAreRefused) {
    // Message 2 and 3 are authenticated byte by byte; message 1's key is checked by message 2.
    for (int which : {2, 3}) {
        for (int change : {0, 1, 2}) {  // flip a byte in each part, cut the tag, add a byte
            SCOPED_TRACE("message " + std::to_string(which) + " change " + std::to_string(change));
            // A new pair for each of the six combinations, because a refusal is final and would
            // spoil the next one.
            Pair p;
            auto m1 = p.initiator.write_message({});
            ASSERT_TRUE(p.responder.read_message(*m1));
            auto m2 = p.responder.write_message({});
            Bytes* target = &*m2;
            // Declared outside the if because target may point into it until the end of the round.
            std::optional<Bytes> m3;
            if (which == 3) {
                // Message 2 has to be read unchanged first, or the initiator could not write the
                // message 3 that is to be damaged.
                ASSERT_TRUE(p.initiator.read_message(*m2));
                m3 = p.initiator.write_message(Bytes(32, 7));
                target = &*m3;
            }
            if (change == 0) {
                // Message 2 has 32 + 48 + 16 = 96 bytes: open key, sealed key, payload tag. Steps
                // of 13 hit offsets 0 to 26 in the first part, 39 to 78 in the second and 91 in
                // the tag. Message 3 with its 32-byte payload is 48 + 48 bytes, and both halves
                // are hit.
                for (std::size_t i = 0; i < target->size(); i += 13) {
                    (*target)[i] ^= 0x80;
                }
            } else if (change == 1) {
                target->pop_back();
            } else {
                target->push_back(0);
            }
            NoiseXX& reader = which == 2 ? p.initiator : p.responder;
            EXPECT_FALSE(reader.read_message(*target));
            EXPECT_TRUE(reader.failed());
            // A failed handshake must not hand out transport keys.
            EXPECT_FALSE(reader.split());
        }
    }
}

TEST(NoiseHandshake, ChangedMessageOneFailsAtMessageTwo) {
    Pair p;
    auto m1 = p.initiator.write_message({});
    (*m1)[5] ^= 1;
    // Any 32 bytes pass as a public key here, so the responder cannot notice the change. It now
    // hashes and computes with another key than the initiator sent, and so the tags of message 2
    // do not fit.
    ASSERT_TRUE(p.responder.read_message(*m1));
    auto m2 = p.responder.write_message({});
    EXPECT_FALSE(p.initiator.read_message(*m2));
}

TEST(NoiseHandshake, ShortOutOfTurnAndReplayedMessagesAreRefused) {
    {
        Pair p;
        // One byte short of the smallest message 1; the length alone is enough for a refusal.
        EXPECT_FALSE(p.responder.read_message(Bytes(kNoiseXXMessage1 - 1, 9)));
        EXPECT_TRUE(p.responder.failed());
    }
    {
        Pair p;
        EXPECT_FALSE(p.responder.write_message({}));  // the initiator speaks first
    }
    {
        Pair p;
        auto m1 = p.initiator.write_message({});
        ASSERT_TRUE(p.responder.read_message(*m1));
        // After message 1 it is the responder's turn to write, so a second read is refused
        // whatever it contains.
        EXPECT_FALSE(p.responder.read_message(*m1));  // the same message again
    }
    {
        // Message 3 of one session played into another session with the same devices.
        Pair first;
        auto m1 = first.initiator.write_message({});
        ASSERT_TRUE(first.responder.read_message(*m1));
        auto m2 = first.responder.write_message({});
        ASSERT_TRUE(first.initiator.read_message(*m2));
        auto m3 = first.initiator.write_message(Bytes(32, 1));

        // Same identities as the first session, but new ephemeral keys, so its hash and keys
        // differ.
        Pair second{first.client, first.host};
        auto n1 = second.initiator.write_message({});
        ASSERT_TRUE(second.responder.read_message(*n1));
        // Brings the responder to the point where it expects a message 3. Without this step the
        // read below would be refused for being out of turn, and the replay itself would go
        // untested.
        ASSERT_TRUE(second.responder.write_message({}));
        EXPECT_FALSE(second.responder.read_message(*m3));
    }
    {
        Pair p;
        ASSERT_TRUE(run(p));
        EXPECT_FALSE(p.initiator.write_message({}));  // nothing after message 3
        // The surplus write costs the initiator its finished state, even though all three messages
        // had gone through.
        EXPECT_FALSE(p.initiator.finished());
    }
}

}  // namespace
}  // namespace kelu::crypto
