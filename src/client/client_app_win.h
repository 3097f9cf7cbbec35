// The controlling side of remote sessions: asks a host for a session, keeps asking until one
// starts and after it ends, and tells the person how the connection goes. The session itself,
// once the host accepted, is a ClientSession; the viewer window is a ClientWindow. Its parts:
//   client_app_win.cpp     the socket and the loop with its timers, the Hello schedule, the
//                          datagrams sorted out by kind, the session started, resynced, ended
//   client_secure_win.cpp  the encrypted handshake, sealed datagrams, older hosts let in or not
//   client_status_win.cpp  the status line, the viewer's title, the relay probe
//   client_viewer_win.cpp  the viewer's callbacks bound to the session, its action menu
// Windows only; this header itself needs no <windows.h>.
#pragma once

#include "platform/windows_only.h"
#include "platform/outcome.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/client_session_win.h"
#include "client/client_window_win.h"
#include "client/connection_status.h"
#include "client/hello_schedule.h"
#include "client/next_wake.h"
#include "crypto/x25519.h"
#include "net/endpoint.h"
#include "net/socket_message_wait_win.h"
#include "net/udp_channel.h"
#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "protocol/packet.h"
#include "relay/relay_endpoint.h"
#include "relay/relay_nodes.h"
#include "render/viewer_window_win.h"
#include "secure/client_handshake.h"
#include "secure/secure_channel.h"

namespace kelu::files {
class TransfersWindow;
class RemoteBrowser;
}  // namespace kelu::files

namespace kelu::client {

class ClientApp {
public:
    // An empty relay host means direct mode (datagrams to host_address:host_port); otherwise
    // every datagram goes to the relay and the host is named by `target_id`.
    // `nodes`: every node of a relay fleet (RelayHost's list), `relay` first.
    ClientApp(std::string host_address, std::uint16_t host_port, relay::RelayEndpoint relay,
              std::string target_id, std::vector<relay::RelayEndpoint> nodes = {});
    ~ClientApp();
    ClientApp(const ClientApp&) = delete;
    ClientApp& operator=(const ClientApp&) = delete;

    // The whole client life on the calling thread, until the user closes the viewer (or
    // request_stop). Fails, with the cause for the person, when no session could be tried at
    // all (the UDP socket cannot be opened).
    using RunOutcome = platform::Outcome<std::string>;
    RunOutcome run();
    // Ends run() from any thread as if the viewer had been closed.
    void request_stop() {
        stop_requested_.store(true);
        waiter_.wake();
    }

    // Read from any thread, for the console and for tests.
    bool connected() const { return connected_.load(); }
    std::uint32_t frames_presented() const { return window_.frames_presented(); }
    std::uint16_t local_port() const { return udp_channel_.bound_port(); }
    render::ViewerWindow& viewer() { return window_.viewer(); }
    // Rounds of the client loop so far, for the benchmark of its waits.
    std::uint64_t loop_turns() const { return loop_turns_.load(); }

private:
    using Clock = std::chrono::steady_clock;

    bool relay_mode() const { return !relay_.host.empty(); }
    net::Endpoint session_peer() const;
    std::string session_id() const;
    // The session runs with an older host, unencrypted.
    bool clear_session() const { return session_ && session_->clear(); }

    // When the loop must look again at the latest, by its timers.
    NextWake next_wake(Clock::time_point last_silence_hello) const;
    void send_hello();
    void handle_packet(const protocol::ParsedPacket& packet, const net::Endpoint& source);
    // One message of the session, clear or opened from a Sealed datagram.
    void handle_message(std::uint8_t type, protocol::ByteView payload);
    void on_hello_ack(protocol::ByteView payload);
    void on_host_announce(protocol::ByteView payload);
    void on_bye(protocol::ByteView payload);
    // --- relay fleets ---
    // A node names the node that holds the host: this session goes on there.
    void on_redirect(protocol::ByteView payload);
    // Speaks to `node` from now on (datagrams and the session's streams).
    void use_relay_node(const relay::RelayEndpoint& node);
    // The node of the moment has said nothing for a while: try the next one of the fleet.
    void try_next_node(Clock::time_point now);
    void note_heard();
    // The session starts (first answer, with its keys; nullptr: an older host's clear session)
    // or is rebuilt (the host answered again).
    void begin_session(const std::string& host_id, std::uint8_t host_flags,
                       std::shared_ptr<secure::SecureChannel> channel);
    void resync_session();
    // Ends the session, if there is one; `rearm` lets the client ask for a new one.
    void end_session(bool rearm);
    // Nothing shown and nothing counted in the viewer.
    void clear_view();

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
    void forget_handshake();
    void update_title();

    // --- status (client_status_win.cpp) ---
    // Tells the person how the connection goes: console and sessions screen, once per change.
    void show_status(const std::optional<std::string>& line);
    // Relay mode: checks in the background whether the relay answers at all.
    void start_relay_probe();
    void take_relay_probe(Clock::time_point now);

    // --- the viewer (client_viewer_win.cpp) ---
    // The window was opened: its callbacks go to the session of the moment.
    void bind_viewer();
    void on_viewer_action(render::ViewerAction action);

    // --- files (client_transfers_win.cpp) ---
    // Offers files and folders to the host; says why when the session has no file transfer.
    void send_files(std::vector<std::filesystem::path> paths);
    // The file dialog, on a thread of its own so that the session goes on meanwhile.
    void choose_files_to_send();
    // The transfers window, and with `browse` the remote browser.
    void show_file_windows(bool browse);
    // Before the session's file link goes: its windows show its board.
    void close_file_windows();

    const std::string host_address_;
    const std::uint16_t host_port_;
    relay::RelayEndpoint relay_;  // the relay node of the moment; client thread only
    std::vector<relay::RelayEndpoint> configured_nodes_;
    relay::NodeRotation nodes_;       // client thread only
    Clock::time_point node_heard_{};  // the latest datagram from relay_
    int redirects_in_row_ = 0;        // since the last answer of a host
    // The node of its own list it speaks to, unless a redirect sent it elsewhere.
    relay::RelayEndpoint home_relay_;
    bool redirected_ = false;
    const std::string target_id_;
    // The host of the current or last session; client thread only.
    std::string session_host_id_;

    net::UdpChannel udp_channel_;
    // The loop's wait; other threads wake it when they leave it something to look at.
    net::SocketMessageWait waiter_;
    ClientWindow window_{[this] { bind_viewer(); }, [this] { waiter_.wake(); }};

    std::atomic<bool> running_{true};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> connected_{false};  // a session_ exists; read by other threads
    std::atomic<std::uint64_t> loop_turns_{0};

    // Client thread only.
    bool reconnect_allowed_ = true;
    bool session_ended_ = false;
    HelloSchedule hello_schedule_;
    // The one endpoint whose datagrams belong to this session (resolved when a Hello goes
    // out); everything else reaching the port is dropped.
    net::Endpoint expected_source_;
    // When the session's peer was last heard from. Client thread only.
    std::chrono::steady_clock::time_point last_heard_{};
    std::atomic<std::int64_t> host_heard_ns_{0};  // last_heard_ for the video thread
    std::vector<std::thread> recorders_;  // recent-session writers, joined at the end of run

    // Encrypted sessions. Client thread only.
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
    std::uint8_t host_flags_ = 0;  // the encrypted host's HelloAck flags
    bool first_contact_ = false;
    Clock::time_point first_contact_until_{};
    bool clear_host_allowed_ = false;  // the person agreed to an unencrypted session
    std::string verifier_password_;    // the verifier below is for this password and target
    std::optional<crypto::Key> verifier_;
    // The stream ticket of the latest Accepted opened; run thread only.
    std::optional<protocol::StreamTicket> stream_ticket_;

    ConnectionStatus status_;  // client thread only
    // The relay probe's thread and its result (a net::Reach, -1 while none is waiting).
    std::thread relay_probe_;
    std::atomic<int> relay_probe_result_{-1};
    Clock::time_point next_relay_probe_{};

    // The session of the moment; client thread only. Declared last: it is ended, and its
    // threads joined, before anything it uses goes away.
    std::unique_ptr<ClientSession> session_;
    // The session's file windows, on the client thread; closed before the session ends.
    std::unique_ptr<files::TransfersWindow> transfers_window_;
    std::unique_ptr<files::RemoteBrowser> browser_;
};

}  // namespace kelu::client
