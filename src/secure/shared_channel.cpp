/*
 * Hands out the current channel by shared pointer, so a sender that copied it before a replace()
 * can finish with the old one, which stays alive until its last holder lets go.
 */
#include "secure/shared_channel.h"

#include "secure/channel_stream_cipher.h"

namespace kelu::secure {

std::shared_ptr<SecureChannel> SharedChannel::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
}

void SharedChannel::replace(std::shared_ptr<SecureChannel> channel, net::RelayStream& stream) {
    // Done before the lock is taken, so set_cipher() never runs under mutex_. The cipher gets a
    // copy of the pointer; the move into channel_ must stay last.
    stream.set_cipher(channel ? std::make_shared<ChannelStreamCipher>(channel) : nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    channel_ = std::move(channel);
}

bool send_sealed_message(net::UdpChannel& udp, SecureChannel& sealing, std::uint8_t type,
                         protocol::ByteView payload, std::uint16_t traffic_class,
                         std::uint16_t channel) {
    return udp.send_sealed(
        type, payload, traffic_class, channel,
        [&](const protocol::PacketBuilder& header, std::uint8_t inner, protocol::ByteView data) {
            return sealing.seal_datagram(header, inner, data);
        });
}

}  // namespace kelu::secure
