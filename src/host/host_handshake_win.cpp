// HostApp: the encrypted handshakes (HelloAck, HelloFinish and the decision); the session one
// of them starts seals everything after it.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "config/app_config.h"
#include "host/host_app_win.h"
#include "host/host_output.h"
#include "protocol/device_id.h"
#include "protocol/messages.h"
#include "secure/handshake_text.h"
#include "secure/secure_wire.h"
#include "settings/known_devices_win.h"
#include "settings/unattended_password.h"

namespace kelu::host {

using log::LogLevel;
using protocol::MessageType;

// Tells the caller whether this hello already has a handshake, so that a datagram sent twice does
// not start a second one. The stored HelloAck goes out again as it was, because the client's
// finish must fit the handshake object kept with it.
bool HostApp::repeat_of_pending_hello(protocol::ByteView payload, const net::Endpoint& source) {
    // Through a relay every datagram has the relay's address; on the LAN only the asker's
    // repeat is answered.
    PendingHandshake* h = handshakes_.find_hello(payload, source);
    if (h == nullptr) return false;
    // Once the finish has come, the outcome is no longer Open: a late repeat of the hello is then
    // swallowed, still returning true, without an answer.
    if (h->outcome == HandshakeOutcome::Open)
        reply(type_of(MessageType::HelloAck), h->hello_ack, source);
    return true;
}

// Every failure here returns before the entry is added, so nothing stays pending and the client
// gets no reply, only this device's log a line.
void HostApp::begin_handshake(const std::string& client, protocol::ByteView payload,
                              const net::Endpoint& source, bool resume) {
    if (!device_key_) {
        log_host(LogLevel::Warn, "cannot answer an encrypted handshake without a device key");
        return;
    }
    auto handshake = std::make_unique<secure::HostHandshake>(*device_key_, own_id());
    const auto read = handshake->read_hello(payload);
    if (!read) {
        log_host(LogLevel::Warn, "handshake from " + display_id(client) + " dropped: " +
                                     std::string(secure::handshake_error_text(read.error())));
        return;
    }
    auto ack = handshake->make_hello_ack();
    if (!ack) {
        log_host(LogLevel::Error, "cannot answer a handshake: " +
                                      std::string(secure::handshake_error_text(ack.error())));
        return;
    }
    PendingHandshake pending;
    pending.handshake = std::move(handshake);
    pending.client_id = client;
    pending.source = source;
    // The payload is only a view of the received bytes, so the entry takes its own copy.
    pending.hello.assign(payload.begin(), payload.end());
    pending.hello_ack = std::move(*ack);
    pending.resume = resume;
    // Another asker's handshake stays: each asker has its own.
    const PendingHandshake& added = handshakes_.add(std::move(pending));
    // Not an acceptance: the decision follows the client's HelloFinish.
    reply(type_of(MessageType::HelloAck), added.hello_ack, source);
}

// Sends the stored HelloAck once more, marked accepted, to the relay's address and not to the
// client's source. It does nothing unless the client has an accepted handshake, so callers set the
// outcome to Accepted first.
void HostApp::tell_relay_accepted(const std::string& client) {
    if (lan()) return;
    if (const PendingHandshake* h = handshakes_.accepted_of(client))
        reply(type_of(MessageType::HelloAck), secure::hello_ack_marked_accepted(h->hello_ack),
              relay_source_);
}

// Sorts a finish three ways: one that matches no handshake is ignored, a repeat gets the earlier
// answer again, and a first one yields the keys and the password check that decide_secure_client
// works from.
void HostApp::handle_hello_finish(protocol::ByteView payload, const net::Endpoint& source) {
    const PendingHandshakes::Finish finish = handshakes_.match_finish(payload, source);
    if (finish.kind == PendingHandshakes::Finish::Kind::Nobody) return;
    PendingHandshake& h = *finish.entry;
    if (finish.kind == PendingHandshakes::Finish::Kind::Repeat) {
        // The client did not hear the answer. Nothing is decided twice.
        if (h.outcome == HandshakeOutcome::Accepted && session_ &&
            session_->client_id() == h.client_id) {
            tell_relay_accepted(h.client_id);
            session_->send_welcome();
        } else if (h.outcome == HandshakeOutcome::Refused) {
            send_refusal(protocol::kByeRejected, protocol::kByeRejectedText, source, h.client_id);
        }
        // A repeat that comes while the outcome is still Deciding fits neither branch and gets no
        // answer yet.
        return;
    }
    const auto keys = h.handshake->keys();
    if (!keys) {
        log_host(LogLevel::Warn, "handshake from " + display_id(h.client_id) + " failed: " +
                                     std::string(secure::handshake_error_text(keys.error())));
        // The log line above reads the client's ID from h, so the entry is removed last; h must
        // not be touched after this.
        handshakes_.remove(&h);
        return;
    }
    // Set before the decision, which may wait for a person: from here on repeats of the hello or
    // the finish cannot start the decision again.
    h.outcome = HandshakeOutcome::Deciding;

    const config::AppConfig settings = config::app_config().snapshot();
    // Stays false when the client sent no proof, and also when the stored hash gives no verifier,
    // as there is then nothing to compare with.
    bool proof_ok = false;
    if (finish.identity.has_proof) {
        if (const auto verifier =
                config::password_verifier_of_hash(settings.UnattendedPasswordHash))
            proof_ok = h.handshake->proof_matches(*verifier);
    }
    const SecureStart start{*keys, finish.identity.public_key};
    decide_secure_client(h, source, start, finish.identity.has_proof, proof_ok);
}

void HostApp::decide_secure_client(PendingHandshake& h, const net::Endpoint& source,
                                   const SecureStart& start, bool has_proof, bool proof_ok) {
    const std::string client = h.client_id;
    const auto refuse = [&](std::uint8_t reason, std::string_view text) {
        h.outcome = HandshakeOutcome::Refused;
        send_refusal(reason, text, source, client);
    };

    // A running session ends or moves only now that the new handshake has shown its key.
    bool replaces = false;
    if (session_) {
        const auto silent =
            std::chrono::milliseconds(HostSession::now_ms() - session_->last_heard_ms());
        const bool own = session_->client_id() == client;
        const bool same_key = own && start.client_key == session_->client_key();
        // The same device has just proven its key: it takes its session back for as long as
        // the session is held, not only within the reconnect window. A relay that restarted
        // keeps a client unheard for longer than that, and a session started afresh would lose
        // the files on their way.
        if (same_key && h.resume && silent < heartbeat_limit() && session_->threads_alive()) {
            h.outcome = HandshakeOutcome::Accepted;
            tell_relay_accepted(client);
            resume_session(source, start);
            return;
        }
        if (same_key) {
            // The same device starting afresh: its old session goes.
            end_session(false);
        } else if (silent >= guard_timings_.stale_session && !prompt_.is_open()) {
            // The session's client fell silent: the newcomer replaces it if it gets in.
            replaces = true;
        } else {
            if (own)
                log_host(LogLevel::Warn,
                         "a device with another key asked to resume the session of " +
                             display_id(client) + " \xE2\x80\x94 busy");
            refuse(protocol::kByeBusy, protocol::kByeBusyText);
            return;
        }
    }
    if (prompt_.is_open()) {
        refuse(protocol::kByeBusy, protocol::kByeBusyText);
        return;
    }

    reload_settings();
    const config::AppConfig settings = config::app_config().snapshot();
    const std::string fingerprint = secure::fingerprint_text(start.client_key);
    log_host(LogLevel::Info, "incoming encrypted connection from " + display_id(client) +
                                 ", device fingerprint " + fingerprint);

    // What this device knows of the client's key.
    ClientFacts facts;
    switch (config::compare_pin(config::read_pin(config::PinStore::KnownClients, client),
                                start.client_key)) {
        case config::PinCheck::FirstContact:
            facts.key = ClientKeyState::FirstContact;
            break;
        case config::PinCheck::Matches:
            facts.key = ClientKeyState::Known;
            break;
        case config::PinCheck::Differs:
            facts.key = ClientKeyState::Changed;
            break;
    }
    if (has_proof && !proof_ok)
        log_host(LogLevel::Warn, "the client's password proof does not match");
    facts.password_proven = has_proof && proof_ok;
    facts.refused_recently = refusals_.refused_recently(client, Clock::now());
    const AdmissionVerdict verdict = decide_admission(settings, client, facts);
    log_admission(client, verdict);
    switch (verdict.admission) {
        case Admission::Refuse:
            refuse(protocol::kByeRejected, protocol::kByeRejectedText);
            return;
        case Admission::Accept:
            // (Ending a session forgets decided handshakes: this one is decided after.)
            if (replaces) end_session(false);
            h.outcome = HandshakeOutcome::Accepted;
            pin_first_contact(client, start.client_key);
            tell_relay_accepted(client);
            accept_client(client, source, start);
            return;
        case Admission::Ask:
            break;
    }
    ConsentRequest request;
    request.client_id = client;
    request.fingerprint = fingerprint;
    request.key_state = facts.key;
    const bool known = facts.key == ClientKeyState::Known || facts.password_proven;
    if (!ask_if_not_paused(request, source, start, known)) {
        h.outcome = HandshakeOutcome::Refused;
        return;
    }
    pending_.replaces = replaces;
}

// Writes a pin only where none is stored, so a key that differs from the pinned one never
// overwrites it, even after the client was accepted.
void HostApp::pin_first_contact(const std::string& client, const crypto::Key& key) {
    if (config::read_pin(config::PinStore::KnownClients, client).state !=
        config::PinLookup::State::None)
        return;
    if (config::write_pin(config::PinStore::KnownClients, client, key)) return;
    log_host(LogLevel::Warn, "could not remember the key of " + display_id(client));
    // The person at this device is told: the next connection from that ID cannot be checked.
    std::fputs(("[host] " + config::pin_not_saved_line(display_id(client)) + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kelu::host
