/*
 * Turns the stored setting and one overriding fact into the answer for a peer without encryption.
 * Both answer functions test the override first: an access list refusal or a pinned host key wins
 * over every policy, even Allow.
 */
#include "secure/old_peers.h"

namespace kelu::secure {

OldPeerPolicy old_peer_policy(std::uint32_t setting) {
    switch (setting) {
        case 0:
            return OldPeerPolicy::Refuse;
        case 2:
            return OldPeerPolicy::Allow;
        // 1 lands here as well as unknown numbers such as 7, so an unknown number never means
        // Allow.
        default:
            return OldPeerPolicy::AskPerson;
    }
}

OldClientAnswer answer_old_client(OldPeerPolicy policy, bool on_access_list_refused) {
    if (on_access_list_refused || policy == OldPeerPolicy::Refuse) return OldClientAnswer::Refuse;
    // Never by password and never automatically: the proof of an older client is replayable.
    if (policy == OldPeerPolicy::AskPerson) return OldClientAnswer::AskPerson;
    return OldClientAnswer::AsDecided;
}

OldHostAnswer answer_old_host(OldPeerPolicy policy, bool host_key_pinned) {
    if (host_key_pinned) return OldHostAnswer::RefusePinned;
    switch (policy) {
        case OldPeerPolicy::Refuse:
            return OldHostAnswer::Refuse;
        case OldPeerPolicy::AskPerson:
            return OldHostAnswer::AskPerson;
        case OldPeerPolicy::Allow:
            break;
    }
    return OldHostAnswer::Connect;
}

}  // namespace kelu::secure
