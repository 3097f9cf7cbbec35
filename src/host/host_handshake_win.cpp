// HostApp: the encrypted handshake (HelloAck, HelloFinish and the decision); the session it
// starts seals everything after it.
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "config/app_config.h"
#include "host/host_app_win.h"
#include "protocol/device_id.h"
#include "protocol/messages.h"
#include "secure/handshake_text.h"
#include "settings/known_devices_win.h"
#include "settings/unattended_password.h"

namespace kelu::host {

using log::LogLevel;
using protocol::MessageType;

namespace {

void log_host(LogLevel level, std::string_view text) { log::log_message(level, "host", text); }

std::string display_id(const std::string& id) { return protocol::format_device_id(id); }

std::uint8_t type_of(MessageType t) { return static_cast<std::uint8_t>(t); }

bool same_bytes(protocol::ByteView a, const protocol::Bytes& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

bool HostApp::repeat_of_pending_hello(protocol::ByteView payload, const net::Endpoint& source) {
    if (!handshake_ || !same_bytes(payload, handshake_->hello)) return false;
    // Through a relay every datagram has the relay's address; on the LAN only the asker's
    // repeat is answered.
    if (lan() && source != handshake_->source) return false;
    if (handshake_->outcome == HandshakeOutcome::Open)
        reply(type_of(MessageType::HelloAck), handshake_->hello_ack, source);
    return true;
}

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
    pending.hello.assign(payload.begin(), payload.end());
    pending.hello_ack = std::move(*ack);
    pending.resume = resume;
    handshake_ = std::move(pending);
    // Not an acceptance: the decision follows the client's HelloFinish.
    reply(type_of(MessageType::HelloAck), handshake_->hello_ack, source);
}

void HostApp::handle_hello_finish(protocol::ByteView payload, const net::Endpoint& source) {
    if (!handshake_) return;
    PendingHandshake& h = *handshake_;
    if (lan() && source != h.source) return;
    if (!h.finish.empty()) {
        // A repeat: the client did not hear the answer. Nothing is decided twice.
        if (!same_bytes(payload, h.finish)) return;
        if (h.outcome == HandshakeOutcome::Accepted && session_ &&
            session_->client_id() == h.client_id)
            session_->send_welcome();
        else if (h.outcome == HandshakeOutcome::Refused)
            send_refusal(protocol::kByeRejected, protocol::kByeRejectedText, source, h.client_id);
        return;
    }
    const auto identity = h.handshake->read_hello_finish(payload);
    const auto keys = identity ? h.handshake->keys()
                               : secure::HandshakeResult<secure::SessionKeys>(identity.error());
    if (!identity || !keys) {
        log_host(LogLevel::Warn, "handshake from " + display_id(h.client_id) + " failed: " +
                                     std::string(secure::handshake_error_text(
                                         identity ? keys.error() : identity.error())));
        handshake_.reset();
        return;
    }
    h.finish.assign(payload.begin(), payload.end());
    h.outcome = HandshakeOutcome::Deciding;

    const config::AppConfig settings = config::app_config().snapshot();
    bool proof_ok = false;
    if (identity->has_proof) {
        if (const auto verifier =
                config::password_verifier_of_hash(settings.UnattendedPasswordHash))
            proof_ok = h.handshake->proof_matches(*verifier);
    }
    const SecureStart start{*keys, identity->public_key};
    const std::string client = h.client_id;
    decide_secure_client(client, source, start, identity->has_proof, proof_ok);
}

void HostApp::decide_secure_client(const std::string& client, const net::Endpoint& source,
                                   const SecureStart& start, bool has_proof, bool proof_ok) {
    PendingHandshake& h = *handshake_;
    const auto refuse = [&] {
        h.outcome = HandshakeOutcome::Refused;
        send_refusal(protocol::kByeRejected, protocol::kByeRejectedText, source, client);
    };

    if (h.resume) {
        if (session_ && session_->client_id() == client) {
            if (start.client_key != session_->client_key()) {
                h.outcome = HandshakeOutcome::Refused;
                log_host(LogLevel::Warn,
                         "a device with another key asked to resume the session of " +
                             display_id(client) + " \xE2\x80\x94 busy");
                send_refusal(protocol::kByeBusy, protocol::kByeBusyText, source, client);
                return;
            }
            h.outcome = HandshakeOutcome::Accepted;
            resume_session(source, start);
            return;
        }
        // The session ended meanwhile: a new one is decided like any other.
        h.resume = false;
    }
    if (session_ || prompt_.is_open()) {
        h.outcome = HandshakeOutcome::Refused;
        send_refusal(protocol::kByeBusy, protocol::kByeBusyText, source, client);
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
            refuse();
            return;
        case Admission::Accept:
            h.outcome = HandshakeOutcome::Accepted;
            pin_first_contact(client, start.client_key);
            accept_client(client, source, start);
            return;
        case Admission::Ask:
            break;
    }
    ConsentRequest request;
    request.client_id = client;
    request.fingerprint = fingerprint;
    request.key_state = facts.key;
    if (!ask_person(request, source, start)) {
        log_host(LogLevel::Warn, "refusing " + display_id(client) +
                                     " \xE2\x80\x94 the consent box could not be shown");
        refuse();
    }
}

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
