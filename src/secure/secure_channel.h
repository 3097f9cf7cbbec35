// An established session's encryption: seals what this side sends and opens what the peer sent,
// datagrams and relay stream frames alike, each direction with its own key.
//
// Datagrams count from 0 and may arrive out of order: a 2048-wide replay window decides.
// Stream frames count from 2^63 (the video stream) or 2^63 + 2^62 (the file stream's "KEFT"
// frames) and must rise within their stream. A frame that fails to open breaks its stream (the
// caller reconnects it); the third in one session ends the session.
//
// Threads: seal_* may be called from any thread at once (the counters are atomic);
// open_datagram from one thread at a time, open_stream_frame from one thread at a time per
// stream (datagrams, the video stream and the file stream keep separate buffers and state, so
// the three may run on three threads).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "crypto/bytes.h"
#include "net/relay_frame.h"
#include "protocol/packet.h"
#include "secure/handshake_result.h"
#include "secure/replay_window.h"
#include "secure/secure_wire.h"

namespace kelu::secure {

enum class Side : std::uint8_t { Client, Host };

struct OpenedDatagram {
    protocol::PacketHeader header;  // the Sealed packet's header (type 96)
    std::uint8_t inner_type = 0;
    ByteView payload;  // valid until the next open_datagram
};

enum class StreamOpen : std::uint8_t {
    Opened,
    Broken,  // refused: drop the stream and reconnect it
    Ended,   // refused for the third time this session: end the session
};

struct OpenedFrame {
    StreamOpen status = StreamOpen::Broken;
    net::RelayFrameHeader header;  // the real header: kind, data length, values
    ByteView data;                 // valid until the next open_stream_frame
};

inline constexpr int kStreamFailuresEndingSession = 3;

class SecureChannel {
public:
    SecureChannel(const SessionKeys& keys, Side side);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // A whole Sealed datagram: `header` gives channel, class, sequence and time stamp (its type
    // is replaced). Empty when the inner payload is over kMaxSealedInnerPayload or the counters
    // are used up.
    Bytes seal_datagram(const protocol::PacketBuilder& header, std::uint8_t inner_type,
                        ByteView inner_payload);
    // nullopt for anything but a Sealed datagram that opens with a counter not seen before.
    std::optional<OpenedDatagram> open_datagram(ByteView datagram);

    // A whole sealed stream frame: the clear header (magic, body length, other fields zero),
    // then the body. Empty when the body would exceed the kind's length limit.
    Bytes seal_stream_frame(net::RelayFrameKind kind, const std::uint16_t values[6], ByteView data);
    // `body`: the bytes after a clear header of `kind` whose length was body.size().
    OpenedFrame open_stream_frame(net::RelayFrameKind kind, ByteView body);
    // A whole frame as seal_stream_frame makes it.
    OpenedFrame open_stream_frame(ByteView frame);
    // The same with the clear header and the body apart, as a stream reader holds them.
    OpenedFrame open_stream_frame(ByteView head, ByteView body);
    int stream_failures() const { return stream_failures_.load(); }

private:
    OpenedFrame refuse_frame();
    // What a received stream keeps: the last counter opened and the buffer its text went to.
    struct Receiving {
        std::optional<std::uint64_t> last_counter;
        Bytes buffer;
    };

    crypto::Key send_key_{};
    crypto::Key receive_key_{};
    std::atomic<std::uint64_t> datagram_counter_{0};
    std::atomic<std::uint64_t> stream_counter_{kStreamCounterStart};
    std::atomic<std::uint64_t> file_counter_{kFileCounterStart};
    ReplayWindow window_;
    Bytes datagram_buffer_;
    std::atomic<int> stream_failures_{0};
    Receiving video_in_;
    Receiving file_in_;
};

}  // namespace kelu::secure
