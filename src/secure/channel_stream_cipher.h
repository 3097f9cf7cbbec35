// The relay stream's encryption backed by a session's SecureChannel.
#pragma once

#include <memory>

#include "net/stream_cipher.h"
#include "secure/secure_channel.h"

namespace kelu::secure {

// Adapts a shared SecureChannel to the stream cipher interface and keeps no cipher state of its
// own, so another object over the same channel carries on with its counters and failure count. The
// pointer must not be null, since both methods use it unchecked.
class ChannelStreamCipher final : public net::StreamCipher {
public:
    explicit ChannelStreamCipher(std::shared_ptr<SecureChannel> channel)
        : channel_(std::move(channel)) {}

    protocol::Bytes seal_frame(net::RelayFrameKind kind, const std::uint16_t values[6],
                               protocol::ByteView data) override {
        return channel_->seal_stream_frame(kind, values, data);
    }

    Open open_frame(protocol::ByteView head, protocol::ByteView body, net::RelayFrameHeader& header,
                    protocol::Bytes& data) override {
        const OpenedFrame opened = channel_->open_stream_frame(head, body);
        switch (opened.status) {
            case StreamOpen::Opened:
                header = opened.header;
                // Copied because opened.data points into the channel's receive buffer, which the
                // next frame of that stream overwrites.
                data.assign(opened.data.begin(), opened.data.end());
                return Open::Opened;
            case StreamOpen::Broken:
                return Open::Broken;
            case StreamOpen::Ended:
                break;
        }
        return Open::Ended;
    }

private:
    std::shared_ptr<SecureChannel> channel_;
};

}  // namespace kelu::secure
