// A controller that speaks the encrypted handshake with a device key of its own, for tests of
// a real HostApp: Hello and HelloAck, the HelloFinish, then the sealed Accepted and its stream
// ticket.
#pragma once

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "host/host_session_support.h"
#include "protocol/relay_contract.h"
#include "secure/client_handshake.h"
#include "settings/unattended_password_win.h"
#include "support/device_key_support.h"

namespace kelu::host_test {

class SecureClient {
public:
    SecureClient(net::Endpoint host, crypto::KeyPair key = test::new_key(),
                 std::string client_id = kClientId)
        : peer(host), key_(key), client_id_(std::move(client_id)) {}

    // Hello, then the host's HelloAck read and checked. False when no answer came.
    bool start(std::chrono::milliseconds timeout = 8000ms) {
        handshake_ = std::make_unique<secure::ClientHandshake>(key_, kHostId, client_id_);
        const auto hello = handshake_->make_hello();
        if (!hello || !peer.send_clear(MessageType::Hello, *hello)) return false;
        const auto ack = peer.wait_for(MessageType::HelloAck, timeout);
        if (!ack) return false;
        const auto host = handshake_->read_hello_ack(ack->payload);
        if (!host) return false;
        host_key = host->public_key;
        host_flags = host->flags;
        return true;
    }
    // The HelloFinish, with the proof for `password` when one is given.
    Bytes finish(const std::string& password = {}) {
        std::optional<crypto::Key> verifier;
        if (!password.empty()) verifier = config::password_verifier_for_host(password, kHostId);
        const auto finish = handshake_->make_hello_finish(verifier);
        const auto keys = handshake_->keys();
        if (!finish || !keys) return {};
        channel = std::make_shared<secure::SecureChannel>(*keys, secure::Side::Client);
        peer.seal_with(channel);
        peer.send_clear(test::kHelloFinish, *finish);
        return *finish;
    }
    // The sealed Accepted; the stream ticket it carries is kept.
    bool accepted(std::chrono::milliseconds timeout = 8000ms) {
        const auto a = peer.wait_for(test::kAccepted, timeout);
        if (!a || !a->sealed) return false;
        if (a->payload.size() == protocol::kStreamTicketSize) {
            protocol::StreamTicket t{};
            std::copy(a->payload.begin(), a->payload.end(), t.begin());
            ticket = t;
        }
        return true;
    }
    // The whole handshake, without a password, up to an Accepted with its ticket.
    bool connect() { return start() && !finish().empty() && accepted() && ticket.has_value(); }

    const crypto::KeyPair& key() const { return key_; }

    TestPeer peer;
    crypto::Key host_key{};
    std::uint8_t host_flags = 0;
    std::optional<protocol::StreamTicket> ticket;
    std::shared_ptr<secure::SecureChannel> channel;

private:
    crypto::KeyPair key_;
    std::string client_id_;
    std::unique_ptr<secure::ClientHandshake> handshake_;
};

}  // namespace kelu::host_test
