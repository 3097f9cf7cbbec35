// The controlling side of a remote session: asks a host for a session, keeps it alive, shows
// its screen in the viewer window and sends the user's input and clipboard to it.
// Windows only; this header itself needs no <windows.h>.
#pragma once

#include "platform/windows_only.h"
#include "platform/outcome.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/picture.h"
#include "client/connection_status.h"
#include "client/frame_assembler.h"
#include "client/frame_decoder.h"
#include "media/jpeg_decode_win.h"
#include "client/relay_video_receiver.h"
#include "client/hello_schedule.h"
#include "client/input_forwarder.h"
#include "client/input_tracking.h"
#include "net/endpoint.h"
#include "net/relay_stream.h"
#include "net/udp_channel.h"
#include "protocol/messages.h"
#include "protocol/bytes.h"
#include "protocol/packet.h"
#include "relay/relay_endpoint.h"
#include "render/viewer_window_win.h"
#include "secure/client_handshake.h"
#include "secure/secure_channel.h"
#include "secure/shared_channel.h"

namespace kelu::client {

class ClientApp {
public:
    // An empty relay host means direct mode (datagrams to host_address:host_port); otherwise
    // every datagram goes to the relay and the host is named by `target_id`.
    ClientApp(std::string host_address, std::uint16_t host_port, relay::RelayEndpoint relay,
              std::string target_id);
    ~ClientApp();
    ClientApp(const ClientApp&) = delete;
    ClientApp& operator=(const ClientApp&) = delete;

    // The whole client life on the calling thread, until the user closes the viewer (or
    // request_stop). Fails, with the cause for the person, when no session could be tried at
    // all (the UDP socket cannot be opened).
    using RunOutcome = platform::Outcome<std::string>;
    RunOutcome run();
    // Ends run() from any thread as if the viewer had been closed.
    void request_stop() { stop_requested_.store(true); }

    // Read from any thread, for the console and for tests.
    bool connected() const { return connected_.load(); }
    std::uint32_t frames_presented() const { return frames_presented_.load(); }
    std::uint16_t local_port() const { return udp_channel_.bound_port(); }
    render::ViewerWindow& viewer() { return viewer_; }

private:
    using Clock = std::chrono::steady_clock;

    bool relay_mode() const { return !relay_.host.empty(); }
    net::Endpoint session_peer() const;
    std::string session_id() const;

    void send_hello();
    void handle_packet(const protocol::ParsedPacket& packet, const net::Endpoint& source);
    // One message of the session, clear or opened from a Sealed datagram.
    void handle_message(std::uint8_t type, protocol::ByteView payload);
    void on_hello_ack(protocol::ByteView payload);
    // The session starts (first answer) or is rebuilt (the host answered again).
    void begin_session(const std::string& host_id, bool repairs_chunks);
    void resync_session();
    // Sends a session message: sealed in an encrypted session, else clear.
    bool send_session(protocol::MessageType type, protocol::ByteView payload,
                      std::uint16_t traffic_class = protocol::kTrafficDefault);

    // --- encrypted sessions (client_secure_win.cpp) ---
    // The Hello of the handshake under way (a repeat resends the same bytes), or of a new one.
    protocol::Bytes secure_hello(const std::string& own_id, Clock::time_point now);
    void on_secure_hello_ack(protocol::ByteView payload);
    // An older host's clear HelloAck: false when the session must not go on.
    bool allow_clear_host();
    // Whether the password proof goes to a host met for the first time: a person at the
    // sessions screen is asked, showing the fingerprint; a console run keeps it back.
    enum class NewHostProof : std::uint8_t { Send, Withhold, Abort };
    NewHostProof proof_for_new_host(const crypto::Key& host_key);
    // Opens a Sealed datagram with the session's keys or those of the handshake just finished.
    void on_sealed(const protocol::ParsedPacket& packet);
    void on_accepted(bool first_time);
    std::shared_ptr<secure::SecureChannel> session_channel() const;
    void set_session_channel(std::shared_ptr<secure::SecureChannel> channel);
    void forget_handshake();
    void update_title();
    void on_host_announce(protocol::ByteView payload);
    void on_clipboard(protocol::ByteView payload);
    void on_bye(protocol::ByteView payload);
    void end_session(bool rearm);
    void reset_video_state(bool clear_view);
    void send_stream_settings();
    // The receiver opened the relay stream (again): the old picture is dropped, the host told
    // the viewer's settings.
    void on_stream_opened(bool again);
    // Drops the full picture the stream's regions are pasted into.
    void forget_stream_picture();
    bool send_bye();

    void on_mouse(int x, int y, int button, bool down, int wheel);
    void paste_clipboard_to_remote();
    void on_viewer_action(render::ViewerAction action);
    void ensure_window(int width, int height);
    void apply_pending_resize();

    void on_video_chunk(protocol::ByteView payload);
    void request_lost_chunks(Clock::time_point now);
    void present_stream_frame(const net::RelayFrame& message);
    void present(const DecodedFrame& frame);
    void note_first_frame();

    // Tells the person how the connection goes: console and sessions screen, once per change.
    void show_status(const std::optional<std::string>& line);
    // Relay mode: checks in the background whether the relay answers at all.
    void start_relay_probe();
    void take_relay_probe(Clock::time_point now);

    const std::string host_address_;
    const std::uint16_t host_port_;
    const relay::RelayEndpoint relay_;
    const std::string target_id_;
    // Written on the client thread before the video thread starts, read by both.
    std::string session_host_id_;

    net::UdpChannel udp_channel_;
    net::RelayStream tcp_stream_;
    FrameAssembler assembler_;
    render::ViewerWindow viewer_;

    std::atomic<bool> running_{true};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> window_open_{false};
    std::thread::id client_thread_;

    std::atomic<std::uint32_t> frames_presented_{0};
    std::atomic<std::uint32_t> udp_packets_{0};
    std::atomic<std::uint32_t> udp_frames_decoded_{0};

    // Client thread only.
    bool reconnect_allowed_ = true;
    bool session_ended_ = false;
    std::int64_t connect_time_ = 0;  // steady nanoseconds of the connect or last video retry
    HelloSchedule hello_schedule_;
    // The viewer's keys and mouse, to the host.
    InputForwarder input_{{[this] { return connected_.load(); },
                           [this](protocol::ByteView record) {
                               return send_session(protocol::MessageType::InputEvents, record,
                                                   protocol::kTrafficInput);
                           },
                           [this](protocol::ByteView record) {
                               return tcp_stream_.connected() && tcp_stream_.send_input(record);
                           },
                           relay_mode()}};
    std::uint64_t last_clipboard_hash_ = 0;
    // The one endpoint whose datagrams belong to this session (resolved when a Hello goes
    // out); everything else reaching the port is dropped.
    net::Endpoint expected_source_;
    // When the session's peer was last heard from. Client thread only.
    std::chrono::steady_clock::time_point last_heard_{};
    std::atomic<std::int64_t> host_heard_ns_{0};  // last_heard_ for the video thread
    std::vector<std::thread> recorders_;  // recent-session writers, joined at the end of run

    // Encrypted sessions. Client thread only, except channel_ (shared with the senders).
    enum class HandshakeStep : std::uint8_t { None, AwaitingAck, AwaitingAccepted };
    std::optional<crypto::KeyPair> device_key_;
    std::unique_ptr<secure::ClientHandshake> handshake_;
    HandshakeStep step_ = HandshakeStep::None;
    protocol::Bytes hello_bytes_;   // the handshake's Hello, resent as it is
    protocol::Bytes finish_bytes_;  // its HelloFinish, resent while no answer comes
    Clock::time_point step_since_{};
    bool host_asking_ = false;  // the host said a person decides
    // The keys of the finished handshake until the host's Accepted opens with them.
    std::shared_ptr<secure::SecureChannel> pending_channel_;
    crypto::Key host_key_{};
    bool first_contact_ = false;
    Clock::time_point first_contact_until_{};
    bool clear_session_ = false;       // the session runs with an older host, unencrypted
    bool clear_host_allowed_ = false;  // the person agreed to an unencrypted session
    std::string verifier_password_;    // the verifier below is for this password and target
    std::optional<crypto::Key> verifier_;
    secure::SharedChannel channel_;

    ConnectionStatus status_;  // client thread only
    // The relay probe's thread and its result (a net::Reach, -1 while none is waiting).
    std::thread relay_probe_;
    std::atomic<int> relay_probe_result_{-1};
    Clock::time_point next_relay_probe_{};

    // Sizes asked for by the video thread; the client thread resizes the window, so the video
    // thread never waits on the window's messages (the client thread may be joining it).
    std::atomic<std::uint32_t> pending_resize_{0};  // width << 16 | height, 0 none
    std::uint32_t last_resize_ = 0;

    // The full picture the stream's regions are pasted into. Lock order: frame_mutex_, then
    // the viewer's picture lock, then the log lock.
    std::mutex frame_mutex_;
    DecodedFrame frame_;
    bool frame_dirty_ = false;

    std::vector<std::uint16_t> lost_chunks_;  // client thread: the last ChunkRequest's list
    std::vector<std::uint8_t> lan_jpeg_;  // client thread: the last picture assembled from chunks
    DecodedFrame stream_decode_;          // video thread: decode target, swapped with frame_

    // The relay stream's pictures, on the video thread. Declared after everything its hooks
    // use; joined by end_session and the destructor.
    RelayVideoReceiver video_receiver_{
        tcp_stream_,
        {[this] { return running_.load() && connected_.load(); },
         [this] {
             return tcp_stream_.connect({relay_.host, relay_.udp_port}, relay_.video_port,
                                        protocol::StreamRole::Client, session_id(),
                                        relay_.signaling_port);
         },
         [this](bool again) { on_stream_opened(again); },
         [this](const net::RelayFrame& frame) {
             present_stream_frame(frame);
             if (frames_presented_.load() == 1) note_first_frame();
         },
         [this] { return Clock::time_point{Clock::duration(host_heard_ns_.load())}; },
         [this] { send_stream_settings(); }, com_thread_hooks().enter, com_thread_hooks().leave}};

    // Decodes LAN pictures away from the client thread and presents them. Declared last: it is
    // destroyed, and its thread joined, before anything it presents to.
    void present_lan_picture(DecodedFrame& picture);
    static FrameDecoder::ThreadHooks com_thread_hooks();
    FrameDecoder lan_decoder_{media::decode_jpeg,
                              [this](DecodedFrame& picture) { present_lan_picture(picture); },
                              com_thread_hooks()};
};

}  // namespace kelu::client
