// What happens when the other side speaks the protocol without encryption (an older version),
// by the "UnencryptedPeers" setting.
#pragma once

#include <cstdint>

namespace kelu::secure {

enum class OldPeerPolicy : std::uint8_t {
    Refuse = 0,
    AskPerson = 1,  // only with a person's consent on this side, never automatically
    Allow = 2,      // as before encryption existed
};
// The stored number; anything unknown counts as AskPerson.
OldPeerPolicy old_peer_policy(std::uint32_t setting);

// The host meeting an older client, given what the access rules decided for it.
enum class OldClientAnswer : std::uint8_t { Refuse, AskPerson, AsDecided };
// `on_access_list_refused`: the access rules refuse the client whatever its version.
OldClientAnswer answer_old_client(OldPeerPolicy policy, bool on_access_list_refused);

// The client meeting an older host.
enum class OldHostAnswer : std::uint8_t {
    Refuse,         // by the setting
    RefusePinned,   // a host whose key is pinned never falls back to clear text
    AskPerson,
    Connect,
};
OldHostAnswer answer_old_host(OldPeerPolicy policy, bool host_key_pinned);

}  // namespace kelu::secure
