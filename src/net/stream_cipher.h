// What the relay stream asks of a session's encryption: each frame sealed before it is written
// and opened after it is read. The relay in between only sees the magic and the length.
#pragma once

#include <cstdint>

#include "net/relay_frame.h"
#include "protocol/bytes.h"

namespace kelu::net {

class StreamCipher {
public:
    enum class Open : std::uint8_t {
        Opened,
        Broken,  // the frame was refused: the stream must be dropped and reconnected
        Ended,   // refused too often: the session must end
    };

    virtual ~StreamCipher() = default;
    // The whole frame to write (clear header, sealed body); empty when it cannot be sealed.
    virtual protocol::Bytes seal_frame(RelayFrameKind kind, const std::uint16_t values[6],
                                       protocol::ByteView data) = 0;
    // `head`: the clear header as it arrived, `body`: the bytes its length announced. When
    // opened, `header` gets the real header and `data` the frame's data.
    virtual Open open_frame(protocol::ByteView head, protocol::ByteView body,
                            RelayFrameHeader& header, protocol::Bytes& data) = 0;
};

}  // namespace kelu::net
