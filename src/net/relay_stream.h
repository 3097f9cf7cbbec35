// The TCP connection to the relay's video port: registration on the signaling port, then
// length-prefixed frames ("KEVX", "KEVT" from the host, "KEIN" from the client).
#pragma once

#include <atomic>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "net/endpoint.h"
#include "net/relay_frame.h"
#include "net/stream_cipher.h"
#include "net/stream_open_result.h"
#include "net/socket_handle.h"
#include "protocol/bytes.h"
#include "protocol/relay_contract.h"
#include "protocol/stream_role.h"

namespace kelu::net {

struct RelayFrame {
    bool region = false;   // false: "KEVX" full frame; true: "KEVT" region
    protocol::Bytes data;  // the JPEG bytes
    // Full frame: width and height, the other four 0. Region: the full frame's width and
    // height, then the region's x, y, width and height.
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t region_width = 0;
    std::uint16_t region_height = 0;
};

struct RelayStreamTimeouts {
    int send_stall_ms = 1200;    // no send progress for this long: the relay is stalled
    int registration_ms = 3000;  // the whole signaling exchange
    int connect_ms = 5000;       // opening the video connection
};

class RelayStream {
public:
    RelayStream() = default;
    ~RelayStream();
    RelayStream(const RelayStream&) = delete;
    RelayStream& operator=(const RelayStream&) = delete;

    void set_timeouts(const RelayStreamTimeouts& timeouts) { timeouts_ = timeouts; }
    // Seals every frame written and opens every frame read from now on (nullptr: clear
    // frames). A frame that does not open breaks the stream; see refused_too_often().
    void set_cipher(std::shared_ptr<StreamCipher> cipher);
    // True once the cipher refused so many frames that the session must end.
    bool refused_too_often() const { return refused_too_often_.load(); }

    // The session's stream ticket, presented by every registration from now on (nullopt: none,
    // as older peers register). A resumed session brings a new one.
    void set_ticket(const std::optional<protocol::StreamTicket>& ticket);
    // Which of the session's streams this connection registers as (the video stream unless
    // told otherwise). Set before the first connect.
    void set_purpose(protocol::StreamPurpose purpose) { purpose_ = purpose; }

    // One short connection to the signaling port carrying the registration line; success when
    // the reply begins with "OK ". Fails at once, without the network, for a session ID that is
    // not 1..9 digits.
    [[nodiscard]] StreamOpenResult register_session(const Endpoint& relay,
                                                    const protocol::RegisterLine& line,
                                                    std::uint16_t signaling_port);
    // Opens (or re-opens) the video connection, registers it when `session_id` is not empty
    // and sends the role byte. A failure names its step and cause (and is logged as before).
    [[nodiscard]] StreamOpenResult connect(const Endpoint& relay, std::uint16_t video_port,
                                           protocol::StreamRole role, std::string_view session_id,
                                           std::uint16_t signaling_port);
    // Takes a connection accepted elsewhere (a LAN peer that connected to this device) whose
    // role byte was already read; the stream owns it from now on.
    void adopt(SocketHandle accepted);
    void close();
    bool connected() const { return connected_.load(); }
    // Asks the system for send and receive buffers of this many bytes on the open connection
    // (a bulk stream keeps the link busy with fewer round trips).
    void set_buffer_sizes(int bytes);
    // True when the stream is unusable: not connected, or the peer closed or broke it.
    bool is_broken();

    bool send_full_frame(protocol::ByteView jpeg, std::uint16_t width, std::uint16_t height);
    bool send_region_frame(protocol::ByteView jpeg, std::uint16_t full_width,
                           std::uint16_t full_height, std::uint16_t x, std::uint16_t y,
                           std::uint16_t width, std::uint16_t height);
    bool send_input(protocol::ByteView record);
    // One file message as a "KEFT" frame (a file stream only); its body at most
    // kMaxRelayFileBytes less the sealing's overhead.
    bool send_file_message(protocol::ByteView message);

    // The time-out bounds the whole call. A frame that has only partly arrived when it runs
    // out is kept and completed by the next call, so the stream never falls out of step;
    // `frame` and `record` are written only when a whole frame has arrived.
    [[nodiscard]] bool receive_frame(RelayFrame& frame, int timeout_ms);
    [[nodiscard]] bool receive_input(protocol::Bytes& record, int timeout_ms);
    // A "KEFT" frame's message; anything else on a file stream breaks it.
    [[nodiscard]] bool receive_file_message(protocol::Bytes& message, int timeout_ms);

private:
    // Bytes of the frame being received, kept across calls.
    struct Partial {
        std::uint8_t head[kRelayMaxHeaderSize] = {};
        std::size_t head_length = 0;
        bool header_done = false;
        RelayFrameHeader header;
        protocol::Bytes body;
        std::size_t body_length = 0;
        void reset() {
            head_length = 0;
            header_done = false;
            body_length = 0;
        }
    };
    enum class Pump { Complete, Pending, Mismatch, Broken };
    // What a receive looks for: a picture, an input record or a file message.
    enum class Want { Video, Input, File };
    static Want want_of(RelayFrameKind kind);

    bool send_frame(RelayFrameKind kind, const std::uint16_t values[6], protocol::ByteView body);
    Pump pump(Want want, int timeout_ms);
    void close_locked();

    // A received frame through the cipher; false when it did not open (the stream is broken).
    bool open_received(RelayFrameHeader& header, protocol::Bytes& data);
    // A video frame's sizes and place from its header.
    static void take_header(const RelayFrameHeader& h, RelayFrame& frame);

    RelayStreamTimeouts timeouts_;
    std::shared_ptr<StreamCipher> cipher_;  // replaced only while send_ and receive_mutex_ are held
    std::atomic<bool> refused_too_often_{false};
    std::atomic<bool> connected_{false};
    bool winsock_started_ = false;          // guarded by connect_mutex_
    std::optional<protocol::StreamTicket> ticket_;  // guarded by connect_mutex_
    protocol::StreamPurpose purpose_ = protocol::StreamPurpose::Video;
    SocketHandle handle_ = kInvalidSocket;  // replaced only while all three mutexes are held
    Partial partial_;                       // guarded by receive_mutex_
    // Lock order: connect_mutex_, then send_mutex_, then receive_mutex_; the log lock last.
    std::mutex connect_mutex_;
    std::mutex send_mutex_;
    std::mutex receive_mutex_;
};

}  // namespace kelu::net
