// Whether a client asking for a new session gets in at once, is refused, or the person at this
// device is asked: the access settings, what the handshake showed of the client, and what the
// person answered lately. Pure logic over values; the host logs the reason and answers.
#pragma once

#include <cstdint>
#include <string_view>

#include "config/app_config.h"
#include "host/consent_text.h"
#include "secure/old_peers.h"

namespace kelu::host {

enum class Admission : std::uint8_t { Accept, Refuse, Ask };

enum class AdmissionReason : std::uint8_t {
    AutoAccepted,       // Accept: auto-accept, with the unattended password proven where set
    NotOnAccessList,    // Refuse: the access list is on and the ID is not on it
    Unencrypted,        // Refuse: "UnencryptedPeers" turns older clients away
    KeyChanged,         // Refuse: an ID on the access list came with another key than pinned
    RefusedRecently,    // Refuse: the person said No to this client moments ago
    PasswordNotProven,  // Ask: auto-accept wants the unattended password, which was not proven
    PersonDecides,      // Ask: the settings (or an older client's) leave it to the person
};

struct AdmissionVerdict {
    Admission admission;
    AdmissionReason reason;
};

// What the host knows of the asking client.
struct ClientFacts {
    // An older client's clear Hello instead of the encrypted handshake.
    bool unencrypted = false;
    // What this device knows of the client's key (encrypted clients only).
    ClientKeyState key = ClientKeyState::FirstContact;
    // The client proved the unattended-access password.
    bool password_proven = false;
    // "UnencryptedPeers", for an older client.
    secure::OldPeerPolicy old_peers = secure::OldPeerPolicy::AskPerson;
    // The person here refused this client within the refusal memory.
    bool refused_recently = false;
};

AdmissionVerdict decide_admission(const config::AppConfig& settings, std::string_view client_id,
                                  const ClientFacts& client);

// The why of a refusal for the log ("not on the access list"); empty for the other reasons.
std::string_view refusal_reason_text(AdmissionReason reason);

}  // namespace kelu::host
