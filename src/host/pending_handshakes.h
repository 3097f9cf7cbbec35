// The encrypted handshakes this host is answering, several at once: each asker (its address on
// the LAN, its client ID through a relay, where every datagram has the relay's address) has at
// most one, so that one sender's Hellos never replace another's handshake. Bounded: when full,
// the oldest goes. Portable; the run thread owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "net/endpoint.h"
#include "protocol/bytes.h"
#include "secure/host_handshake.h"

namespace kelu::host {

enum class HandshakeOutcome : std::uint8_t { Open, Deciding, Accepted, Refused };

struct PendingHandshake {
    std::unique_ptr<secure::HostHandshake> handshake;
    std::string client_id;
    net::Endpoint source;
    protocol::Bytes hello;      // the Hello answered (a repeat gets the same answer)
    protocol::Bytes hello_ack;  // that answer
    protocol::Bytes finish;     // the HelloFinish read (a repeat is not decided again)
    // The session's own client asks again: its keys may resume the session.
    bool resume = false;
    HandshakeOutcome outcome = HandshakeOutcome::Open;
};

class PendingHandshakes {
public:
    static constexpr std::size_t kCapacity = 8;

    // The handshake answering exactly this Hello from this asker, if any.
    PendingHandshake* find_hello(protocol::ByteView hello, const net::Endpoint& source);
    // Adds a handshake, replacing the one of the same asker (same source and client ID); the
    // oldest goes when the table is full. The new entry stays valid until it is removed.
    PendingHandshake& add(PendingHandshake entry);

    // What a HelloFinish from `source` is: a repeat of one already read (its entry), the
    // message that opens one of the open handshakes (that entry, now holding the client's
    // identity), or nobody's. Handshakes it does not open stay as they were.
    struct Finish {
        enum class Kind : std::uint8_t { Nobody, Repeat, Opened } kind = Kind::Nobody;
        PendingHandshake* entry = nullptr;
        secure::ClientIdentity identity;
    };
    Finish match_finish(protocol::ByteView payload, const net::Endpoint& source);

    // The handshake whose decision the consent box holds, if any.
    PendingHandshake* deciding();
    // The newest handshake of `client_id` that was accepted, if any.
    const PendingHandshake* accepted_of(const std::string& client_id) const;
    void remove(const PendingHandshake* entry);
    // Forgets the decided ones (the session they started has ended).
    void forget_decided();
    std::size_t size() const { return entries_.size(); }

private:
    // Oldest first. A list, so that entries stay where they are while others come and go.
    std::list<PendingHandshake> entries_;
};

}  // namespace kelu::host
