// The question the consent box asks: who wants in, whether this device has met that device's
// key before, and whether the connection is encrypted at all.
#pragma once

#include <cstdint>
#include <string>

namespace kelu::host {

enum class ClientKeyState : std::uint8_t {
    Unencrypted,  // an older client: no key, nothing encrypted
    FirstContact,
    Known,     // the key pinned for this ID
    Changed,   // this ID came before with another key
};

struct ConsentRequest {
    std::string client_id;    // digits, empty when the client gave none
    std::string fingerprint;  // "3f2a 9c01 77de 0b54"; empty for an older client
    ClientKeyState key_state = ClientKeyState::Unencrypted;
    // An older client let in only by a person: the box says so. False keeps the old wording.
    bool warn_unencrypted = false;
};

// UTF-8 text of the box.
std::string consent_text(const ConsentRequest& request);

}  // namespace kelu::host
