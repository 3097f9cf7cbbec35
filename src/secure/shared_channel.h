// The session's encryption as the threads of a session share it: every sender copies it out
// under a short lock, and replacing it re-keys the relay stream as well. Sending a session
// datagram sealed with it is one call.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "net/relay_stream.h"
#include "net/udp_channel.h"
#include "protocol/bytes.h"
#include "secure/secure_channel.h"

namespace kelu::secure {

class SharedChannel {
public:
    // nullptr in a clear session (or before the handshake's keys are in use).
    std::shared_ptr<SecureChannel> get() const;
    // From now on datagrams and the stream's frames are sealed with `channel` (nullptr: clear).
    void replace(std::shared_ptr<SecureChannel> channel, net::RelayStream& stream);

private:
    mutable std::mutex mutex_;  // a leaf: only copies or replaces channel_
    std::shared_ptr<SecureChannel> channel_;
};

// Sends one session message as a Sealed datagram to the channel's peer.
bool send_sealed_message(net::UdpChannel& udp, SecureChannel& sealing, std::uint8_t type,
                         protocol::ByteView payload, std::uint16_t traffic_class,
                         std::uint16_t channel);

}  // namespace kelu::secure
