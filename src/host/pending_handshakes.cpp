/*
 * Keeps handshakes in progress in arrival order, oldest first. A hello is looked up with
 * find_hello and stored with add; match_finish later ties a finish message to its entry. Outcomes
 * are read here but not changed, and they decide which entries may be matched, evicted or
 * forgotten. Pointers handed out hold only until their entry is removed, which add can also do.
 */
#include "host/pending_handshakes.h"

#include <algorithm>

namespace kelu::host {

namespace {

bool same_bytes(protocol::ByteView a, const protocol::Bytes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// Both the source and the bytes must match, so the same hello from another endpoint is not taken
// for a resend.
PendingHandshake* PendingHandshakes::find_hello(protocol::ByteView hello,
                                                const net::Endpoint& source) {
    for (PendingHandshake& e : entries_)
        if (e.source == source && same_bytes(hello, e.hello)) return &e;
    return nullptr;
}

// A new attempt replaces earlier ones from the same client at the same source, unless one is being
// decided.
PendingHandshake& PendingHandshakes::add(PendingHandshake entry) {
    entries_.remove_if([&](const PendingHandshake& e) {
        return e.source == entry.source && e.client_id == entry.client_id &&
               e.outcome != HandshakeOutcome::Deciding;
    });
    // The one the consent box decides stays; the oldest of the others goes.
    while (entries_.size() >= kCapacity) {
        const auto victim = std::find_if(entries_.begin(), entries_.end(), [](const auto& e) {
            return e.outcome != HandshakeOutcome::Deciding;
        });
        // When every entry is being decided, nothing is evicted and the list grows past kCapacity.
        if (victim == entries_.end()) break;
        entries_.erase(victim);
    }
    entries_.push_back(std::move(entry));
    return entries_.back();
}

PendingHandshakes::Finish PendingHandshakes::match_finish(protocol::ByteView payload,
                                                          const net::Endpoint& source) {
    Finish out;
    // Repeats are looked for first, whatever the entry's outcome, so a resent finish is recognised
    // without running the handshake again. The empty check keeps an empty payload from matching an
    // entry that has no finish yet.
    for (PendingHandshake& e : entries_) {
        if (e.source != source || e.finish.empty() || !same_bytes(payload, e.finish)) continue;
        out.kind = Finish::Kind::Repeat;
        out.entry = &e;
        return out;
    }
    // Newest first: a client that started again is most likely the latest.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        PendingHandshake& e = *it;
        if (e.source != source || e.outcome != HandshakeOutcome::Open) continue;
        // A failed read only means the finish does not belong to this entry, so the search goes on
        // to older ones.
        const auto identity = e.handshake->read_hello_finish(payload);
        if (!identity) continue;
        // Stored so that the next identical payload from this source is reported as Repeat.
        e.finish.assign(payload.begin(), payload.end());
        out.kind = Finish::Kind::Opened;
        out.entry = &e;
        out.identity = *identity;
        return out;
    }
    return out;
}

PendingHandshake* PendingHandshakes::deciding() {
    for (PendingHandshake& e : entries_)
        if (e.outcome == HandshakeOutcome::Deciding) return &e;
    return nullptr;
}

// Searches from the back, so the latest accepted entry wins when a client has several.
const PendingHandshake* PendingHandshakes::accepted_of(const std::string& client_id) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->client_id == client_id && it->outcome == HandshakeOutcome::Accepted) return &*it;
    return nullptr;
}

// Compares addresses, not contents; null removes nothing.
void PendingHandshakes::remove(const PendingHandshake* entry) {
    entries_.remove_if([&](const PendingHandshake& e) { return &e == entry; });
}

// Open and Deciding entries stay, since their handshakes can still move on.
void PendingHandshakes::forget_decided() {
    entries_.remove_if([](const PendingHandshake& e) {
        return e.outcome == HandshakeOutcome::Accepted || e.outcome == HandshakeOutcome::Refused;
    });
}

}  // namespace kelu::host
