// One accepted remote session on the shared device: its rights, its encryption, the relay
// stream, and the video, encode and input threads with the triggers between them. HostApp
// creates one when it accepts a client and destroys it when the session ends; nothing of a
// session outlives it. Windows only; this header itself needs no <windows.h>.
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
#include <thread>
#include <vector>

#include "config/access_policy.h"
#include "crypto/x25519.h"
#include "host/input_dedupe.h"
#include "host/rate_control.h"
#include "host/screen_rect.h"
#include "log/log.h"
#include "media/newest_slot.h"
#include "media/picture.h"
#include "net/relay_stream.h"
#include "net/udp_channel.h"
#include "protocol/bytes.h"
#include "protocol/packet.h"
#include "protocol/video_messages.h"
#include "relay/relay_endpoint.h"
#include "secure/handshake_result.h"
#include "secure/secure_channel.h"
#include "secure/shared_channel.h"

namespace kelu::clipboard {
class ClipboardListener;
}
namespace kelu::files {
class FileLink;
class TransfersWindow;
}

namespace kelu::host {

using media::ScreenFrame;

// Starts a session thread; tests replace it to see a start fail.
using ThreadLauncher = std::function<std::thread(const char* which, std::function<void()>)>;

// Grabs the screen into the frame; false with why, in words, when it cannot.
using ScreenGrabber = std::function<bool(ScreenFrame&, std::string& why)>;

// The keys of an encrypted session and the client's device key.
struct SecureStart {
    secure::SessionKeys keys;
    crypto::Key client_key{};
};

// What a session uses of the device that accepted it.
struct SessionLinks {
    net::UdpChannel& udp;        // the host's socket; its peer is the session's client
    relay::RelayEndpoint relay;  // empty host: a LAN session
    std::function<std::string()> own_id;
    ThreadLauncher launcher;  // empty: std::thread
    ScreenGrabber grab;       // empty: the process's screen capturer
};

class HostSession {
public:
    using Clock = std::chrono::steady_clock;

    // With `secure` everything sent from now on is sealed with its keys.
    HostSession(SessionLinks links, std::string client_id, const config::SessionRights& rights,
                const std::optional<SecureStart>& secure);
    // Ends the session if end() was not called.
    ~HostSession();
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // The answer that lets the client in: a sealed Accepted with the session's stream ticket,
    // or a clear session's HelloAck.
    void send_welcome();
    // The host moved to another node of its relay fleet: the stream reconnects there.
    void move_relay(const relay::RelayEndpoint& relay);
    // Opens the relay stream (when there is a relay) and starts the threads; false when a
    // thread could not start.
    bool start();
    // The session's client came back (a new address, or new keys from a new handshake): the
    // input queue starts empty, the stream reopens and a keyframe follows the welcome.
    void resume(const std::optional<SecureStart>& secure);
    // Tells the client (Bye), stops the threads and closes the stream. Run thread only.
    void end();

    enum class Heard : std::uint8_t { Handled, Bye };
    // A message from the session's client, clear or opened from a Sealed datagram.
    Heard handle_message(std::uint8_t type, protocol::ByteView payload, std::uint32_t sent_micros);
    // Sends a session message to the client: sealed in an encrypted session, else clear.
    bool send(std::uint8_t type, protocol::ByteView payload,
              std::uint16_t traffic_class = protocol::kTrafficDefault,
              std::uint16_t channel = protocol::kChannelSession);
    // Sends what was copied here since the last look; run thread, every round (it reads the
    // clipboard only after the system said it changed, or on a timer where it cannot say).
    void poll_clipboard();
    // The transfers window comes up on this device when files start to move, so that its
    // person sees them and may cancel. Run thread, every round.
    void poll_files();

    const std::string& client_id() const { return client_id_; }
    const crypto::Key& client_key() const { return client_key_; }
    bool encrypted() const { return channel() != nullptr; }
    std::shared_ptr<secure::SecureChannel> channel() const;
    // Steady-clock ms when the client was last heard from.
    std::int64_t last_heard_ms() const { return last_heard_; }
    bool threads_alive() const { return video_thread_.joinable() && input_thread_.joinable(); }
    // The relay kept refusing to open the stream: the session cannot carry a picture.
    bool stream_refused_too_often() const { return relay_stream_.refused_too_often(); }

    // Steady-clock milliseconds; never 0, which means "never".
    static std::int64_t now_ms();

private:
    // Pause before the relay stream is opened again: short while the session has shown nothing
    // yet, longer once pictures went out (the relay may be restarting).
    static constexpr std::int64_t kStreamRetryMs = 120;
    static constexpr std::int64_t kStreamRetryAfterPicturesMs = 400;

    bool lan() const { return lan_; }
    net::StreamOpenResult open_relay_stream();
    // A fresh stream ticket for the session's keys, given to the relay stream too. Run thread.
    void new_stream_ticket();
    bool launch(std::thread& slot, const char* which, void (HostSession::*body)());
    void note_denial(config::Denial denial);
    void queue_input(protocol::ByteView payload, std::uint32_t sent_micros);

    // --- video (host_video_win.cpp) ---
    void video_loop();
    // Waits until a trigger arrives or `deadline` passes; true when a trigger woke it.
    bool wait_for_video_reason(Clock::time_point deadline);
    // Wakes the video thread to look at the screen now.
    void wake_video();
    // The encode-and-send thread: takes the newest grab from grab_slot_ and sends what
    // changed (a LAN frame, a relay region or full frame, or the LAN repair copy).
    void encode_loop();
    // Grabs the screen into `grab`; false when capture is not possible, and the client is
    // told why (again every kCaptureNoticeRepeatMs while it lasts: datagrams get lost).
    bool grab_screen(ScreenFrame& grab);
    // Waits (up to kLinkWaitMs) while the link has no room for another picture; true when it
    // waited. Encode thread, without frame_mutex_.
    bool wait_for_link(const ScreenFrame& grab);
    static constexpr int kLinkWaitMs = 300;
    static constexpr std::int64_t kCaptureNoticeRepeatMs = 2000;
    // True when a new picture (not a repair) went out. `grab` may come back holding another
    // buffer of the same kind, for reuse.
    bool send_picture_locked(ScreenFrame& grab);
    // What the next picture is made of: the width limit and quality asked for, and whether
    // the link is followed.
    struct FrameSettings {
        std::uint32_t max_width;
        int quality;
        int frame_ms;
        bool adaptive;
    };
    FrameSettings frame_settings() const;
    // The relay stream's picture: a full frame or the region that changed since the last one.
    bool send_relay_picture_locked(const ScreenFrame& frame, const Rect& change, bool forced,
                                   int quality, bool sharp, std::int64_t now);

    // --- LAN pictures (host_lan_video_win.cpp) ---
    // A LAN picture: whole, or (to a client that takes them) a key or the region changed
    // since the key. Encoded at `quality`; the last one stays for copies and repairs.
    bool send_lan_picture_locked(const ScreenFrame& frame, const Rect& change, bool forced,
                                 int quality, bool sharp, std::int64_t now);
    // The screen stands still: copies of the last picture now and then, or (to a region
    // client, once the screen has been still for a while) a fresh key. True when a key is due.
    bool lan_still_screen_locked(std::int64_t now);
    // Sends the last picture again under a new frame number (`picture`: it is new).
    void resend_last_lan_frame(bool picture, bool sharp);
    // Sends the last picture's chunks under `frame_number`: all of them, or those listed.
    void send_last_picture_chunks(std::uint8_t frame_number,
                                  const std::vector<std::uint16_t>* only);

    // --- following the link (host_rate_win.cpp) ---
    void take_video_report(protocol::ByteView payload);
    // Limits of the controller from the settings of this picture; its choice for it.
    RateChoice rate_choice_locked(const FrameSettings& s, bool lan_picture);
    // Tells the client the quality and scale now in use, when they changed or now and then,
    // and the log a summary of the pictures sent each second.
    void send_stream_state(const RateChoice& used, std::int64_t now);
    void send_frames_now(int n);
    void apply_stream_settings(protocol::ByteView payload);
    void maintain_relay_stream();
    void maintain_relay_stream_locked();

    // --- LAN repair (host_chunk_repair_win.cpp) ---
    void resend_requested_chunks(protocol::ByteView payload);

    // --- input (host_input_win.cpp) ---
    void input_loop();
    bool handle_input_event(protocol::ByteView payload, InputPath path, Clock::time_point received,
                            std::uint32_t sent_micros);
    void raise_region_trigger(int x, int y, bool rate_limited);

    // --- clipboard (host_clipboard_win.cpp) ---
    void receive_clipboard(protocol::ByteView payload);

    // --- files (host_files_win.cpp): the file stream of an encrypted session ---
    void start_files();
    void resume_files();
    void end_files();

    // Set once, but for `relay`, which move_relay changes under frame_mutex_.
    SessionLinks links_;
    const bool lan_ = links_.relay.host.empty();
    const std::string client_id_;
    crypto::Key client_key_{};  // an encrypted client's key; run thread only
    // Rights of the session, fixed when it is accepted.
    const config::SessionRights rights_;
    config::DenialNotices denial_notices_;

    std::atomic<bool> active_{true};  // false once end() began
    std::thread video_thread_;   // captures the screen
    std::thread encode_thread_;  // encodes and sends what the video thread grabbed
    std::thread input_thread_;

    net::RelayStream relay_stream_;
    // What the client presents to join the relay stream; set on the run thread only.
    std::optional<protocol::StreamTicket> ticket_;
    // The session's encryption; empty in a clear session. Read by every thread that sends.
    secure::SharedChannel channel_;

    std::atomic<std::uint32_t> frames_sent_{0};
    std::atomic<std::uint32_t> udp_frames_sent_{0};
    log::LogThrottle injected_log_;
    log::LogThrottle received_log_;
    log::LogThrottle dropped_input_log_;
    std::uint8_t frame_id_ = 0;  // guarded by frame_mutex_

    std::atomic<std::int64_t> next_stream_attempt_{0};  // steady-clock ms; 0: at once
    std::atomic<std::int64_t> last_heard_{0};
    std::atomic<int> stream_failures_{0};

    // What the viewer asked for with StreamSettings; until then the settings here apply.
    struct {
        std::atomic<bool> from_viewer{false};
        std::atomic<bool> adaptive_fps{false};
        std::atomic<bool> regions{false};  // takes LAN regions, reports what arrived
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

    std::uint64_t last_clipboard_hash_ = 0;      // run thread only
    std::uint64_t received_clipboard_hash_ = 0;  // run thread only
    std::int64_t last_clipboard_poll_ = 0;       // run thread only, without a listener
    // Made, used and destroyed on the run thread; nullptr until the first look.
    std::unique_ptr<clipboard::ClipboardListener> clipboard_listener_;
    // The file stream and its thread; run thread only. nullptr in a clear session.
    std::unique_ptr<files::FileLink> files_;
    net::Endpoint files_peer_;  // the LAN client the file stream is open to
    std::unique_ptr<files::TransfersWindow> files_window_;  // run thread only
    std::size_t files_shown_ = 0;  // transfers there were when the window last came up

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
    // lan_copy_mutex_; the run thread reads it under lan_copy_mutex_ alone to answer a
    // ChunkRequest without waiting for a capture.
    std::mutex lan_copy_mutex_;
    std::vector<std::uint8_t> last_jpeg_;
    std::uint16_t last_jpeg_w_ = 0;
    std::uint16_t last_jpeg_h_ = 0;
    std::uint8_t last_copy_id_ = 0;       // the frame number of its newest copy
    std::uint32_t last_jpeg_copies_ = 0;  // copies of it sent, each under a new frame number
    std::int64_t capture_notice_ms_ = 0;  // video thread only; 0 while capture works
    std::int64_t last_lan_send_ms_ = 0;
    std::int64_t last_lan_change_ms_ = 0;  // when the last new LAN picture went out
    int lan_still_copies_ = 0;             // copies since the busy time after it ended
    // A ChunkRequest came during this session: the client repairs losses by asking.
    std::atomic<bool> client_asks_chunks_{false};
    // LAN regions: where the last picture goes (nothing: a whole VideoChunk picture), and the
    // key picture the regions build on. Written under frame_mutex_ and lan_copy_mutex_.
    std::optional<protocol::RegionPlacement> last_place_;
    std::uint8_t lan_base_ = 0;     // frame_mutex_: the number of the newest key
    bool have_key_ = false;         // frame_mutex_: a key of the present size went out
    Rect changed_since_key_;        // frame_mutex_
    std::int64_t last_key_ms_ = 0;  // frame_mutex_

    // Following the link. rate_ under rate_mutex_ (a leaf); the rest frame_mutex_.
    std::mutex rate_mutex_;
    std::condition_variable rate_cv_;  // with rate_mutex_: a report came
    RateController rate_;
    RateChoice logged_choice_;            // rate_mutex_: the last choice written to the log
    std::uint8_t stream_mark_ = 0;        // relay frames sent on the present stream, mod 256
    std::int64_t last_change_ms_ = 0;     // the screen last differed from what was sent
    protocol::StreamState last_state_{};  // what the client was last told
    std::int64_t last_state_ms_ = 0;
    struct {
        std::int64_t since = 0;
        int pictures = 0;
        double quality = 0, scale = 0;
    } summary_;  // frame_mutex_: pictures sent since `since`, for the log
    std::uint16_t full_w_ = 0, full_h_ = 0;  // relay: the size of the last full frame

    // Lock order: frame_mutex_ (held by the encode thread while it encodes and sends one
    // picture, and by the video and run threads around the relay stream's upkeep; never while
    // the screen is grabbed or the video thread waits), then the relay stream's and the
    // channel's own locks (lan_copy_mutex_ before the channel's), then trigger_mutex_, then the
    // configuration lock, the log lock last. dedupe_mutex_, the input queue's lock and
    // grab_slot_'s lock are leaves.
    std::mutex frame_mutex_;
    std::mutex trigger_mutex_;
    std::mutex dedupe_mutex_;
};

}  // namespace kelu::host
