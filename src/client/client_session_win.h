// One session of the client with a host that accepted it: ClientApp creates it when the host
// lets the client in and destroys it when the session ends, so nothing of a session (its keys,
// its relay stream, its picture, the keys held down) outlives it. Its parts, one file a job:
//   client_session_win.cpp     start, resync and end; sending; the messages of the session;
//                              its timers (ping, the relay picture asked for again)
//   client_lan_video_win.cpp   LAN pictures: chunks assembled, decoded on their own thread,
//                              lost chunks asked for again
//   client_relay_video_win.cpp the relay stream's pictures: full frames and regions pasted
//                              into the picture they belong to
//   client_link_win.cpp        what arrived, reported to the host (it follows the link with
//                              it), and the link figure for the viewer
//   client_input_win.cpp       the viewer's mouse and keys to the host
//   client_clipboard_win.cpp   clipboard text both ways
// Windows only; this header itself needs no <windows.h>.
#pragma once

#include "platform/windows_only.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/client_window_win.h"
#include "client/frame_assembler.h"
#include "client/frame_decoder.h"
#include "client/input_forwarder.h"
#include "client/next_wake.h"
#include "client/relay_video_receiver.h"
#include "files/file_link.h"
#include "media/jpeg_decode_win.h"
#include "media/picture.h"
#include "net/relay_stream.h"
#include "net/udp_channel.h"
#include "protocol/bytes.h"
#include "protocol/messages.h"
#include "protocol/packet.h"
#include "relay/relay_endpoint.h"
#include "secure/secure_channel.h"
#include "secure/shared_channel.h"

namespace kelu::client {

// What a session uses of the client that started it.
struct SessionLinks {
    net::UdpChannel& udp;        // the client's socket; its peer is the host or the relay
    relay::RelayEndpoint relay;  // empty host: a direct session
    ClientWindow& window;
    // When the host was last heard from; read by the relay stream's thread.
    std::function<std::chrono::steady_clock::time_point()> host_heard;
    // Any thread: the client thread has something to look at (a tick() is due).
    std::function<void()> wake;
};

class ClientSession {
public:
    using Clock = std::chrono::steady_clock;

    // `session_id` names the host to the relay. `channel` seals everything the session sends;
    // nullptr for an older host's clear session. `host_flags`: the HelloAck's feature flags
    // (lost chunks of LAN pictures sent again when asked, LAN regions and delivery reports).
    ClientSession(SessionLinks links, std::string session_id,
                  std::shared_ptr<secure::SecureChannel> channel, std::uint8_t host_flags);
    // Ends the session (without a Bye) if end() was not called.
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // The session starts: a clean picture, the relay stream opened, the viewer's settings sent.
    void start();
    // The host answered again (it restarted its side): the video path is rebuilt, the picture
    // on screen stays until new frames arrive.
    void resync();
    // Tells the host (Bye) when `say_bye`, stops the threads, closes the stream and clears the
    // picture. Client thread only.
    void end(bool say_bye);

    // New keys from a new handshake during the session; stream frames are sealed with them too.
    void set_channel(std::shared_ptr<secure::SecureChannel> channel);
    std::shared_ptr<secure::SecureChannel> channel() const { return channel_.get(); }
    // The client goes on through another relay node (its host moved, or a node redirected
    // it): the stream reconnects there.
    void move_relay(const relay::RelayEndpoint& relay);
    // The stream ticket the host's Accepted gave (nullopt from older hosts); every relay
    // stream registration of this session presents it.
    void set_stream_ticket(const std::optional<protocol::StreamTicket>& ticket);
    bool clear() const { return clear_; }

    // Sends a session message: sealed in an encrypted session, else clear.
    bool send(protocol::MessageType type, protocol::ByteView payload,
              std::uint16_t traffic_class = protocol::kTrafficDefault);
    bool send_bye();
    // A message of the session (not a Bye), clear or opened from a Sealed datagram.
    void handle_message(protocol::MessageType type, protocol::ByteView payload);

    // What a round of the client loop finds; the client thread calls it every round.
    struct Round {
        bool stream_refused = false;  // the relay kept refusing the stream: the session ends
        // News of the relay stream for the person (see RelayVideoReceiver::take_news).
        std::optional<std::string> picture_news;
    };
    Round tick(Clock::time_point now);
    // When tick() next has something to do, after the last one.
    void next_wake(NextWake& wake) const;

    // --- files (client_files_win.cpp) ---
    // Opens the session's file stream (encrypted sessions with a host that takes one).
    void start_files(files::FileLinkPlace place);
    // nullptr when this session has no file transfer. Shared so that a file dialog on a thread
    // of its own can hand over its choice only if the session still has the link.
    std::shared_ptr<files::FileLink> files() const { return files_; }
    // Where listings of the remote browser go; any thread.
    void set_listing_handler(std::function<void(files::Listing)> handler);

    // --- the viewer (client_input_win.cpp, client_clipboard_win.cpp) ---
    void on_mouse(int x, int y, int button, bool down, int wheel);
    InputForwarder& input() { return input_; }
    void paste_clipboard_to_remote();

private:
    bool relay_mode() const { return relay_mode_; }
    bool live() const { return live_.load(); }
    // Drops everything received of the picture; `clear_view` also empties the viewer.
    void reset_video_state(bool clear_view);
    void send_stream_settings();

    // --- clipboard (client_clipboard_win.cpp) ---
    void on_clipboard(protocol::ByteView payload);

    // --- LAN pictures (client_lan_video_win.cpp) ---
    void on_video_chunk(protocol::ByteView payload);
    void on_region_chunk(protocol::ByteView payload);
    // Counts the chunk and its data for the reports; false in relay mode (no LAN pictures).
    bool note_lan_chunk(protocol::ByteView payload, std::size_t header_size);
    void request_lost_chunks(Clock::time_point now);
    void present_lan_picture(DecodedFrame& picture, const FrameDecoder::Placement& place);
    // A region of the LAN picture pasted into its key picture (false when that is not here).
    bool paste_lan_region(const DecodedFrame& region, const protocol::RegionPlacement& place);

    // --- reports and the link figure (client_link_win.cpp) ---
    // Picture bytes arrived (LAN chunk data or a relay stream frame); `newest` as in VideoReport.
    void note_video_bytes(std::size_t bytes, std::uint8_t newest, bool picture_complete);
    // How fast a picture's bytes came: `bytes` over `micros` from its first to its last.
    void note_arrival(std::size_t bytes, std::int64_t micros);
    // LAN: the chunks of one frame number arriving; the rate is taken when the next begins or
    // the picture completes.
    void note_lan_burst(std::uint8_t frame, std::size_t bytes, bool complete);
    void note_picture_shown();
    void send_report_if_due(Clock::time_point now);
    void report_wake(NextWake& wake) const;
    void on_stream_state(protocol::ByteView payload);
    // "1.8 Mbit/s · 14 fps · quality 45" for the viewer's toolbar.
    void update_link_figure(Clock::time_point now);
    static FrameDecoder::ThreadHooks com_thread_hooks();

    // --- relay pictures (client_relay_video_win.cpp) ---
    net::StreamOpenResult open_stream();
    relay::RelayEndpoint stream_relay() const;
    // The receiver opened the relay stream (again): the old picture is dropped, the host told
    // the viewer's settings.
    void on_stream_opened(bool again);
    // A frame of the stream shown (the first one is reported).
    void on_stream_frame(const net::RelayFrame& message);
    void present_stream_frame(const net::RelayFrame& message);
    // Drops the full picture the stream's regions are pasted into.
    void forget_stream_picture();
    // While nothing has been shown through the relay, asks for a picture again now and then.
    void ask_for_picture_again(Clock::time_point now);
    void picture_retry_wake(NextWake& wake) const;
    // Through the relay, and nothing shown yet.
    bool awaiting_relay_picture() const;

    // Set once, but for `relay`, which move_relay changes under relay_mutex_.
    SessionLinks links_;
    const bool relay_mode_ = !links_.relay.host.empty();
    const std::string session_id_;
    const bool clear_;              // an older host's session: nothing is sealed
    // The host takes VideoReports, and on the LAN sends regions to a client that asks.
    const bool follows_link_;
    std::atomic<bool> live_{true};  // false once end() began; read by the video threads

    net::RelayStream tcp_stream_;
    std::optional<protocol::StreamTicket> ticket_;  // client thread only
    // The file stream and its thread; made and destroyed on the client thread.
    std::shared_ptr<files::FileLink> files_;
    std::mutex listing_mutex_;
    std::function<void(files::Listing)> listing_handler_;  // guarded by listing_mutex_
    // links_.relay changes on the client thread (move_relay) and is read by the stream's thread.
    mutable std::mutex relay_mutex_;
    // The session's encryption; empty in a clear session. Read by every thread that sends.
    secure::SharedChannel channel_;
    FrameAssembler assembler_{media::decode_jpeg};

    // Client thread only.
    Clock::time_point last_ping_;
    Clock::time_point connect_time_;  // the start, or the last time a picture was asked again
    std::uint64_t last_clipboard_hash_ = 0;
    std::vector<std::uint16_t> lost_chunks_;  // the last ChunkRequest's list
    std::vector<std::uint8_t> lan_jpeg_;      // the last picture assembled from chunks
    // The viewer's keys and mouse, to the host.
    InputForwarder input_{{[this] { return live(); },
                           [this](protocol::ByteView record) {
                               return send(protocol::MessageType::InputEvents, record,
                                           protocol::kTrafficInput);
                           },
                           [this](protocol::ByteView record) {
                               return tcp_stream_.connected() && tcp_stream_.send_input(record);
                           },
                           relay_mode()}};

    std::atomic<std::uint32_t> udp_packets_{0};
    std::atomic<std::uint32_t> udp_frames_decoded_{0};

    // What arrived, for the reports: written by the client thread (LAN) or the relay stream's
    // thread, read by the client thread.
    std::atomic<std::uint32_t> video_bytes_{0};
    std::atomic<std::uint8_t> newest_{0};
    std::atomic<bool> report_soon_{false};  // a picture completed: report without waiting
    std::atomic<bool> need_key_{false};     // a region came that has no key picture here
    std::atomic<std::uint32_t> pictures_shown_{0};
    std::atomic<std::uint32_t> arrival_rate_{0};  // bytes per second, smoothed; 0 not known
    struct {
        bool open = false;
        std::uint8_t frame = 0;
        std::size_t bytes = 0;  // after the first chunk
        Clock::time_point first{}, last{};
    } burst_;  // client thread: the LAN chunks of the frame number now arriving
    std::uint8_t stream_frames_ = 0;  // relay stream thread: frames read since the stream opened
    // Client thread only.
    std::uint32_t reported_bytes_ = 0;
    Clock::time_point last_report_{};
    Clock::time_point last_key_ask_{};
    Clock::time_point figure_since_{};
    std::uint32_t figure_bytes_ = 0;
    std::uint32_t figure_pictures_ = 0;
    std::atomic<std::uint16_t> pictures_per_10s_{0};
    std::atomic<std::uint32_t> host_state_{0};  // the host's StreamState: quality, scale, adapting
    // LAN regions: the key picture they are pasted into is frame_ (under frame_mutex_).
    std::uint8_t lan_base_ = 0;  // under frame_mutex_
    bool lan_has_base_ = false;  // under frame_mutex_

    // The full picture the stream's regions are pasted into. Lock order: frame_mutex_, then
    // the viewer's picture lock, then the log lock.
    std::mutex frame_mutex_;
    DecodedFrame frame_;
    bool frame_dirty_ = false;
    DecodedFrame stream_decode_;  // video thread: decode target, swapped with frame_

    // The relay stream's pictures, on the video thread. Declared after everything its hooks
    // use; joined by end() and the destructor.
    RelayVideoReceiver video_receiver_{
        tcp_stream_,
        {[this] { return live(); },
         [this] {
             const net::StreamOpenResult opened = open_stream();
             if (!opened) links_.wake();  // the relay may have refused it too often
             return opened;
         },
         [this](bool again) { on_stream_opened(again); },
         [this](const net::RelayFrame& frame) { on_stream_frame(frame); },
         [this] { return links_.host_heard(); }, [this] { send_stream_settings(); },
         com_thread_hooks().enter, com_thread_hooks().leave, [this] { links_.wake(); },
         [this](const net::RelayFrame& frame) {
             // No arrival rate through the relay: a frame waits in the relay's and the
             // sockets' buffers, so how long reading it took says little of the link.
             note_video_bytes(frame.data.size(), ++stream_frames_, true);
         }}};

    // Decodes LAN pictures away from the client thread and presents them. Declared last: it is
    // destroyed, and its thread joined, before anything it presents to.
    FrameDecoder lan_decoder_{media::decode_jpeg,
                              [this](DecodedFrame& picture, const FrameDecoder::Placement& place) {
                                  present_lan_picture(picture, place);
                              },
                              com_thread_hooks()};
};

}  // namespace kelu::client
