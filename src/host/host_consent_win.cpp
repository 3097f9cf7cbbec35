// HostApp: who gets in without a session's own handshake deciding alone: an older client in
// clear text, the consent question and its answer, and the pause after refusals.
#include <windows.h>

#include "config/app_config.h"
#include "host/host_app_win.h"
#include "host/host_output.h"
#include "protocol/device_id.h"
#include "protocol/messages.h"
#include "secure/old_peers.h"
#include "session/session_flags.h"
#include "settings/known_devices_win.h"
#include "settings/unattended_password_win.h"

namespace kelu::host {

using log::LogLevel;
using protocol::MessageType;

void HostApp::admit_clear_client(const std::string& client, protocol::ByteView proof,
                                 const net::Endpoint& source, bool replaces) {
    log_host(LogLevel::Info, "incoming connection from " + display_id(client) +
                                 " \xE2\x80\x94 not encrypted (an older version)");
    // A device whose key this host knows speaks encrypted: a clear Hello in its name is
    // someone else's, whatever "UnencryptedPeers" allows.
    if (!client.empty() && config::read_pin(config::PinStore::KnownClients, client).state !=
                               config::PinLookup::State::None) {
        log_host(LogLevel::Warn, "refusing " + display_id(client) +
                                     " \xE2\x80\x94 its device key is known here, but this "
                                     "connection is not encrypted");
        send_refusal(protocol::kByeRejected, protocol::kByeRejectedText, source, client);
        return;
    }
    reload_settings();
    const config::AppConfig settings = config::app_config().snapshot();
    ClientFacts facts;
    facts.unencrypted = true;
    // The password is checked only where it decides something: auto-accept with a hash set.
    facts.password_proven =
        config::password_proof_required(settings) &&
        config::verify_hello_proof(settings.UnattendedPasswordHash, own_id(), client, proof);
    facts.old_peers = secure::old_peer_policy(config::stored(settings.UnencryptedPeers));
    facts.refused_recently = !client.empty() && refusals_.refused_recently(client, Clock::now());
    const AdmissionVerdict verdict = decide_admission(settings, client, facts);
    log_admission(client, verdict);
    switch (verdict.admission) {
        case Admission::Accept:
            if (replaces) end_session(false);
            accept_client(client, source);
            return;
        case Admission::Refuse:
            send_refusal(protocol::kByeRejected, protocol::kByeRejectedText, source, client);
            return;
        case Admission::Ask:
            break;
    }
    ConsentRequest request;
    request.client_id = client;
    request.warn_unencrypted = facts.old_peers != secure::OldPeerPolicy::Allow;
    if (ask_if_not_paused(request, source, std::nullopt, facts.password_proven))
        pending_.replaces = replaces;
}

bool HostApp::ask_if_not_paused(const ConsentRequest& request, const net::Endpoint& source,
                                const std::optional<SecureStart>& secure, bool known) {
    if (!known && !consent_pause_.may_ask(Clock::now())) {
        log_host(LogLevel::Info, "not asking about " + display_id(request.client_id) +
                                     " \xE2\x80\x94 the last question was refused moments ago");
        send_refusal(protocol::kByeBusy, protocol::kByeBusyText, source, request.client_id);
        return false;
    }
    if (!ask_person(request, source, secure)) {
        log_host(LogLevel::Warn, "refusing " + display_id(request.client_id) +
                                     " \xE2\x80\x94 the consent box could not be shown");
        send_refusal(protocol::kByeRejected, protocol::kByeRejectedText, source, request.client_id);
        return false;
    }
    return true;
}

void HostApp::log_admission(const std::string& client, const AdmissionVerdict& verdict) {
    const std::string who = client.empty() ? std::string("unknown client") : display_id(client);
    switch (verdict.reason) {
        case AdmissionReason::AutoAccepted:
            log_host(LogLevel::Info, "auto-accepting connection from " + who);
            return;
        case AdmissionReason::PasswordNotProven:
            log_host(LogLevel::Info,
                     "unattended password not proven \xE2\x80\x94 asking the local user");
            return;
        case AdmissionReason::PersonDecides:
            return;
        default:
            log_host(LogLevel::Warn, "refusing " + who + " \xE2\x80\x94 " +
                                         std::string(refusal_reason_text(verdict.reason)));
            return;
    }
}

bool HostApp::ask_person(const ConsentRequest& request, const net::Endpoint& source,
                         const std::optional<SecureStart>& secure) {
    if (!prompt_.open(request)) return false;
    // The asker learns that a person decides now, so it waits rather than thinks this device
    // gone. It ends nothing: the answer follows (HelloAck or a sealed Accepted, or a refusal).
    reply(
        type_of(MessageType::Bye),
        protocol::build_refusal(protocol::kByeAsking, protocol::kByeAskingText, request.client_id),
        source);
    pending_.client_id = request.client_id;
    pending_.source = source;
    pending_.opened = Clock::now();
    pending_.shown = false;
    pending_.secure = secure;
    pending_.replaces = false;
    return true;
}

void HostApp::check_consent() {
    if (!prompt_.is_open()) return;
    std::optional<bool> yes = prompt_.answer();
    if (!yes) {
        // The person has the whole time to answer once the box is there.
        if (!pending_.shown && prompt_.shown()) {
            pending_.shown = true;
            pending_.opened = Clock::now();
        }
        if (Clock::now() - pending_.opened < guard_timings_.consent_timeout) return;
        log_host(LogLevel::Info, "no answer to the connection request \xE2\x80\x94 rejecting");
        prompt_.dismiss();
        yes = false;
    }
    const std::string client = pending_.client_id;
    const net::Endpoint source = pending_.source;
    const std::optional<SecureStart> secure_start = pending_.secure;
    const bool replaces = pending_.replaces;
    pending_ = {};
    // The session whose client fell silent gives way only now (before the handshake counts as
    // decided: ending a session forgets decided handshakes).
    if (*yes && replaces) end_session(false);
    if (PendingHandshake* h = handshakes_.deciding())
        h->outcome = *yes ? HandshakeOutcome::Accepted : HandshakeOutcome::Refused;
    if (!*yes) {
        if (!client.empty()) refusals_.remember(client, Clock::now());
        // Whoever asks next waits a while: nobody keeps a box in front of the person.
        consent_pause_.refused(Clock::now());
        send_refusal(protocol::kByeRejected, protocol::kByeRejectedText, source, client);
        return;
    }
    // Things may have changed while the box was open.
    if (session::outbound_session_active || session::client_stop_requested) {
        log_host(LogLevel::Info, "rejecting handshake \xE2\x80\x94 outbound remote session active");
        send_refusal(protocol::kByeBusy, protocol::kByeBusyText, source, client);
        return;
    }
    if (session_) {
        send_refusal(protocol::kByeBusy, protocol::kByeBusyText, source, client);
        return;
    }
    if (secure_start) {
        pin_first_contact(client, secure_start->client_key);
        tell_relay_accepted(client);
    }
    accept_client(client, source, secure_start);
}

}  // namespace kelu::host
