// The shared side of a remote session: listens for controllers, answers handshakes, asks the
// local user, keeps the session alive, and runs the video and input threads of a session.
// Windows only; this header itself needs no <windows.h>.
#pragma once

#include "platform/windows_only.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/access_policy.h"
#include "crypto/x25519.h"
#include "host/consent_text.h"
#include "host/consent_prompt_win.h"
#include "host/input_dedupe.h"
#include "host/screen_rect.h"
#include "media/newest_slot.h"
#include "host/session_guard.h"
#include "media/picture.h"
#include "log/log.h"
#include "net/endpoint.h"
#include "net/relay_stream.h"
#include "net/udp_channel.h"
#include "protocol/bytes.h"
#include "protocol/packet.h"
#include "relay/relay_endpoint.h"
#include "secure/handshake_result.h"
#include "secure/host_handshake.h"
#include "secure/secure_channel.h"

namespace kelu::host {

using media::ScreenFrame;

class HostApp {
public:
    // Starts the session threads; tests replace it to see a start fail.
    using ThreadLauncher = std::function<std::thread(const char* which, std::function<void()>)>;

    HostApp(std::uint16_t listen_port, relay::RelayEndpoint relay);
    ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // 0 after a normal end (session::host_stop_requested, or stop()), 1 when the UDP port
    // cannot be bound. Blocks the calling thread.
    int run();
    // Ends run() from another thread.
    void stop() { running_ = false; }

    std::string own_id() const;
    bool session_active() const { return session_active_.load(); }

    // Silence after which a session is released, without and with a relay (25 s and 90 s
    // unless changed; tests shorten them). Call before run().
    void set_heartbeat_limits(std::chrono::milliseconds without_relay,
                              std::chrono::milliseconds with_relay);
    void set_thread_launcher(ThreadLauncher launcher) { launcher_ = std::move(launcher); }
    // Waits of the session guard (tests shorten them). Call before run().
    void set_guard_timings(const GuardTimings& timings) {
        guard_timings_ = timings;
        refusals_ = RefusalMemory(timings.refusal_memory);
    }

private:
    using Clock = std::chrono::steady_clock;
    using MessageTypeByte = std::uint8_t;

    // The keys of an encrypted session and the client's device key.
    struct SecureStart {
        secure::SessionKeys keys;
        crypto::Key client_key{};
    };

    // --- session state machine (host_app_win.cpp) ---
    void handle_packet(const protocol::ParsedPacket& packet, const net::Endpoint& source);
    // A message of the session, clear or opened from a Sealed datagram. `trusted`: it comes
    // from the session's client.
    void handle_session_message(MessageTypeByte type, protocol::ByteView payload,
                                std::uint32_t sent_micros, bool trusted,
                                const net::Endpoint& source);
    void handle_hello(protocol::ByteView payload, const net::Endpoint& source);
    // Opens the consent box and tells the asker that a person decides; false when no box could
    // be shown (that counts as No).
    bool ask_person(const ConsentRequest& request, const net::Endpoint& source,
                    const std::optional<SecureStart>& secure);
    // An older client's Hello, after the guard let it through.
    void admit_clear_client(const std::string& client, protocol::ByteView proof,
                            const net::Endpoint& source);

    // --- encrypted sessions (host_secure_win.cpp) ---
    // Answers a Hello with "KSE1" with the handshake's HelloAck; the decision follows the
    // client's HelloFinish. `resume`: the session's own client asks again.
    void begin_handshake(const std::string& client, protocol::ByteView payload,
                         const net::Endpoint& source, bool resume);
    // True when `payload` repeats the Hello being answered (answered again, same bytes).
    bool repeat_of_pending_hello(protocol::ByteView payload, const net::Endpoint& source);
    void handle_hello_finish(protocol::ByteView payload, const net::Endpoint& source);
    // Access list and its pins, password proof, consent: as for any session.
    void decide_secure_client(const std::string& client, const net::Endpoint& source,
                              const SecureStart& start, bool has_proof, bool proof_ok);
    std::shared_ptr<secure::SecureChannel> session_channel() const;
    // Installs (or, with nullptr, removes) the session's encryption for datagrams and stream.
    void set_session_channel(std::shared_ptr<secure::SecureChannel> channel);
    // Sends a session message to the client: sealed in an encrypted session, else clear.
    bool send_session(std::uint8_t type, protocol::ByteView payload,
                      std::uint16_t traffic_class = protocol::kTrafficDefault,
                      std::uint16_t channel = protocol::kChannelSession);
    void send_accepted();
    // The client's key joins "KnownClients" when nothing is pinned for its ID yet.
    void pin_first_contact(const std::string& client, const crypto::Key& key);
    // Whether the client gets in at once, is refused, or the person here is asked. `proof`: the
    // Hello's 32 reserved bytes (empty when the Hello is too short to carry them).
    enum class Admission { Refuse, Accept, Ask };
    Admission decide_accept(const std::string& client_id, protocol::ByteView proof);
    // Starts the session of an accepted client: answer, rights, stream and threads. With
    // `secure` the answer is a sealed Accepted and everything after it is sealed.
    void accept_client(const std::string& client, const net::Endpoint& source,
                       const std::optional<SecureStart>& secure = std::nullopt);
    void resume_session(const std::string& client, const net::Endpoint& source,
                        const std::optional<SecureStart>& secure = std::nullopt);
    // Looks for the consent box's answer (or its time-out) and acts on it; run thread only.
    void check_consent();
    GuardState guard_state(const net::Endpoint& source) const;
    // The relay's UDP endpoint as datagrams arrive from it (its address resolved).
    void resolve_relay();
    // --- access rights of the session (host_app_win.cpp) ---
    void set_session_rights(const config::SessionRights& rights);
    config::SessionRights session_rights() const;
    // Logs a refused input or clipboard action, once per kind and session.
    void note_denial(config::Denial denial);
    void end_session(bool lock);
    void reset_session_state();
    void clear_viewer_settings();
    // A refusal (busy, rejected) to the asker at `to`, naming the client it answers.
    void send_refusal(std::uint8_t reason, std::string_view text, const net::Endpoint& to,
                      const std::string& client);
    void send_announce();
    net::StreamOpenResult open_relay_stream();
    bool start_session_threads();
    bool launch(std::thread& slot, const char* which, void (HostApp::*body)());
    bool from_lan_client(const net::Endpoint& source) const;
    void reply(std::uint8_t type, protocol::ByteView payload, const net::Endpoint& source);

    // --- video (host_video_win.cpp) ---
    void video_loop();
    // Waits until a trigger arrives or `deadline` passes; true when a trigger woke it.
    bool wait_for_video_reason(Clock::time_point deadline);
    // Wakes the video thread to look at the screen now.
    void wake_video();
    // The encode-and-send thread: takes the newest grab from grab_slot_ and sends what
    // changed (a LAN frame, a relay region or full frame, or the LAN repair copy).
    void encode_loop();
    // Grabs the screen into `grab`; false when capture is not possible.
    bool grab_screen(ScreenFrame& grab);
    // True when a new picture (not a repair) went out. `grab` may come back holding another
    // buffer of the same kind, for reuse.
    bool send_picture_locked(ScreenFrame& grab);
    void resend_last_lan_frame();
    void resend_requested_chunks(protocol::ByteView payload);
    void send_frames_now(int n);
    void apply_stream_settings(protocol::ByteView payload);
    void maintain_relay_stream();
    void maintain_relay_stream_locked();

    // --- input (host_input_win.cpp) ---
    void input_loop();
    bool handle_input_event(protocol::ByteView payload, InputPath path, Clock::time_point received,
                            std::uint32_t sent_micros);
    void raise_region_trigger(int x, int y, bool rate_limited);

    // --- clipboard (host_clipboard_win.cpp) ---
    void poll_clipboard();
    void receive_clipboard(protocol::ByteView payload);

    static std::int64_t now_ms();
    // Replaces the process-wide settings with what the registry holds. Without a settings key
    // the published record stays as it is.
    static void reload_settings();

    const std::uint16_t listen_port_;
    const relay::RelayEndpoint relay_;
    net::UdpChannel udp_channel_;
    net::RelayStream relay_stream_;
    std::string own_id_;  // written only by the run thread; read by others under own_id_mutex_
    mutable std::mutex own_id_mutex_;

    std::atomic<bool> running_{true};
    std::atomic<bool> session_active_{false};
    std::thread video_thread_;   // captures the screen
    std::thread encode_thread_;  // encodes and sends what the video thread grabbed
    std::thread input_thread_;
    ThreadLauncher launcher_;

    std::atomic<std::uint32_t> frames_sent_{0};
    std::atomic<std::uint32_t> udp_frames_sent_{0};
    log::LogThrottle injected_log_;
    log::LogThrottle received_log_;
    log::LogThrottle dropped_input_log_;
    std::uint8_t frame_id_ = 0;  // guarded by frame_mutex_

    std::atomic<std::int64_t> next_stream_attempt_{0};  // ms on the steady clock; 0: at once
    std::atomic<std::int64_t> last_heard_{0};           // 0: not heard yet
    std::string client_id_;                             // run thread only
    net::Endpoint relay_source_;                        // run thread only; empty: unresolved

    // The open consent box and whom it asks about; run thread only.
    ConsentPrompt prompt_;
    struct {
        std::string client_id;
        net::Endpoint source;
        Clock::time_point opened{};  // when the box was asked for, then when it appeared
        bool shown = false;
        std::optional<SecureStart> secure;  // an encrypted client's keys, kept for Yes
    } pending_;
    // The encrypted handshake being answered; run thread only.
    enum class HandshakeOutcome : std::uint8_t { Open, Deciding, Accepted, Refused };
    struct PendingHandshake {
        std::unique_ptr<secure::HostHandshake> handshake;
        std::string client_id;
        net::Endpoint source;
        protocol::Bytes hello;      // the Hello answered (a repeat gets the same answer)
        protocol::Bytes hello_ack;  // that answer
        protocol::Bytes finish;     // the HelloFinish read (a repeat is not decided again)
        bool resume = false;
        HandshakeOutcome outcome = HandshakeOutcome::Open;
    };
    std::optional<PendingHandshake> handshake_;
    std::optional<crypto::KeyPair> device_key_;  // set in the constructor, then read only
    std::string device_fingerprint_;             // "3f2a 9c01 77de 0b54"
    // The fingerprint's first bytes in every announce, so a relay keeps the ID with this key.
    std::optional<protocol::AnnounceKey> announce_key_;
    crypto::Key session_client_key_{};  // run thread only; the encrypted client's key
    // The session's encryption; nullptr in a clear session. Read by every thread that sends.
    std::shared_ptr<secure::SecureChannel> channel_;  // guarded by channel_mutex_
    GuardTimings guard_timings_;
    RefusalMemory refusals_;  // run thread only
    std::atomic<int> stream_failures_{0};

    struct {
        std::atomic<bool> from_viewer{false};
        std::atomic<bool> adaptive_fps{false};
        std::atomic<std::uint32_t> max_width{0};
        std::atomic<int> jpeg_quality{0};
        std::atomic<int> frame_ms{0};
    } viewer_settings_;

    std::atomic<double> avg_frame_ms_{0};
    std::atomic<bool> release_encode_buffer_{true};
    std::atomic<bool> force_keyframe_{true};
    std::atomic<int> burst_frames_{0};

    InputQueue input_queue_;
    InputDeduper deduper_;  // guarded by dedupe_mutex_

    // Rights of the current session: written on the run thread when a session is accepted
    // (before its threads start), read by the input thread and the clipboard path.
    std::atomic<bool> may_control_{true};
    std::atomic<bool> may_send_ctrl_alt_del_{true};
    std::atomic<bool> may_lock_{true};
    config::DenialNotices denial_notices_;  // reset with each session

    std::uint64_t last_clipboard_hash_ = 0;      // run thread only
    std::uint64_t received_clipboard_hash_ = 0;  // run thread only
    std::int64_t last_clipboard_poll_ = 0;       // run thread only

    // Video triggers: raised by the input thread, consumed by frame production.
    struct Triggers {
        bool region_pending = false;
        bool full_pending = false;
        int trigger_x = 0;
        int trigger_y = 0;
        int region_trigger_x = -1;
        int region_trigger_y = -1;
        std::int64_t region_trigger_time = 0;
        bool wake = false;                // look at the screen now (keys, wheel, new settings)
    } triggers_;                          // guarded by trigger_mutex_
    std::condition_variable trigger_cv_;  // with trigger_mutex_: the video thread waits on it

    // The newest grab, from the video thread to the encode thread; older grabs are dropped.
    media::NewestSlot<ScreenFrame> grab_slot_;
    // Steady-clock ms when the last new picture went out, and the smoothed time the encode
    // thread takes for one: the video thread looks at the screen at the frame pace for a while
    // after a change, and not faster than the encode thread can take the grabs.
    std::atomic<std::int64_t> last_picture_ms_{0};
    std::atomic<int> encode_ms_{0};
    // Buffers of frame production, reused from frame to frame; guarded by frame_mutex_.
    ScreenFrame scaled_frame_;
    ScreenFrame region_frame_;
    std::vector<std::uint8_t> encode_buffer_;
    // What the viewer has, for sending only what changed; guarded by frame_mutex_.
    ScreenFrame sent_grab_;    // the grab behind the last picture sent (grab coordinates)
    Rect changed_since_full_;  // relay: frame coordinates changed since the last full frame
    bool have_full_ = false;   // relay: a full frame went out on the current stream
    // LAN: the last frame sent, resent as a repair. Written under frame_mutex_ and
    // lan_copy_mutex_; the network thread reads it under lan_copy_mutex_ alone to answer a
    // ChunkRequest without waiting for a capture.
    std::mutex lan_copy_mutex_;
    std::vector<std::uint8_t> last_jpeg_;
    std::uint16_t last_jpeg_w_ = 0;
    std::uint16_t last_jpeg_h_ = 0;
    std::uint8_t last_copy_id_ = 0;       // the frame number of its newest copy
    std::uint32_t last_jpeg_copies_ = 0;  // copies of it sent, each under a new frame number
    std::int64_t last_lan_send_ms_ = 0;
    std::int64_t last_lan_change_ms_ = 0;  // when the last new LAN picture went out
    int lan_still_copies_ = 0;             // copies since the busy time after it ended
    // A ChunkRequest came during this session: the client repairs losses by asking.
    std::atomic<bool> client_asks_chunks_{false};

    std::chrono::milliseconds heartbeat_lan_{25000};
    std::chrono::milliseconds heartbeat_relay_{90000};

    void* hidden_window_ = nullptr;  // HWND of the "KeluReachHost" window, run thread only

    // Lock order: frame_mutex_ (held by the encode thread while it encodes and sends one
    // picture, and by the network thread around the relay stream's upkeep; never while the
    // screen is grabbed or the video thread waits), then the relay stream's and the
    // channel's own locks (lan_copy_mutex_ before the channel's), then trigger_mutex_, then the
    // configuration lock, the log lock last. dedupe_mutex_, the input queue's lock and
    // grab_slot_'s lock are leaves.
    std::recursive_mutex frame_mutex_;
    std::mutex trigger_mutex_;
    std::mutex dedupe_mutex_;
    mutable std::mutex channel_mutex_;  // a leaf: only copies or replaces channel_
};

}  // namespace kelu::host
