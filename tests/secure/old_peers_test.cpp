// What the "UnencryptedPeers" setting lets an older peer do, on each side.
#include <gtest/gtest.h>

#include "secure/old_peers.h"

namespace kelu::secure {
namespace {

TEST(OldPeers, StoredNumbersAndUnknownOnes) {
    EXPECT_EQ(old_peer_policy(0), OldPeerPolicy::Refuse);
    EXPECT_EQ(old_peer_policy(1), OldPeerPolicy::AskPerson);
    EXPECT_EQ(old_peer_policy(2), OldPeerPolicy::Allow);
    EXPECT_EQ(old_peer_policy(3), OldPeerPolicy::AskPerson);
    EXPECT_EQ(old_peer_policy(0xFFFFFFFF), OldPeerPolicy::AskPerson);
}

// The host never lets an older client in automatically under "ask", and the access list refuses
// whatever the setting.
TEST(OldPeers, HostMeetingAnOlderClient) {
    struct Case {
        OldPeerPolicy policy;
        bool list_refuses;
        OldClientAnswer want;
    };
    for (const Case& c : {Case{OldPeerPolicy::Refuse, false, OldClientAnswer::Refuse},
                          Case{OldPeerPolicy::AskPerson, false, OldClientAnswer::AskPerson},
                          Case{OldPeerPolicy::Allow, false, OldClientAnswer::AsDecided},
                          Case{OldPeerPolicy::AskPerson, true, OldClientAnswer::Refuse},
                          Case{OldPeerPolicy::Allow, true, OldClientAnswer::Refuse}}) {
        EXPECT_EQ(answer_old_client(c.policy, c.list_refuses), c.want)
            << int(c.policy) << " " << c.list_refuses;
    }
}

// A host whose key is pinned never gets a clear session, whatever the setting.
TEST(OldPeers, ClientMeetingAnOlderHost) {
    EXPECT_EQ(answer_old_host(OldPeerPolicy::Refuse, false), OldHostAnswer::Refuse);
    EXPECT_EQ(answer_old_host(OldPeerPolicy::AskPerson, false), OldHostAnswer::AskPerson);
    EXPECT_EQ(answer_old_host(OldPeerPolicy::Allow, false), OldHostAnswer::Connect);
    for (OldPeerPolicy p : {OldPeerPolicy::Refuse, OldPeerPolicy::AskPerson, OldPeerPolicy::Allow})
        EXPECT_EQ(answer_old_host(p, true), OldHostAnswer::RefusePinned);
}

}  // namespace
}  // namespace kelu::secure
