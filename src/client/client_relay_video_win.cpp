// ClientSession's pictures through the relay: the stream opened for the session, full frames
// shown, regions pasted into the full picture they belong to, and a picture asked for again
// while none has come.
#include "client/client_output.h"
#include "client/client_session_win.h"
#include "client/stream_frame.h"
#include "media/jpeg_decode.h"

namespace kelu::client {

using namespace std::chrono_literals;

namespace {
// While nothing has been shown through the relay, the viewer's settings go out again this
// often: the host answers them with a full frame.
constexpr auto kVideoRetryInterval = 12s;
}  // namespace

relay::RelayEndpoint ClientSession::stream_relay() const {
    std::lock_guard<std::mutex> lock(relay_mutex_);
    return links_.relay;
}

void ClientSession::move_relay(const relay::RelayEndpoint& relay) {
    {
        std::lock_guard<std::mutex> lock(relay_mutex_);
        if (links_.relay == relay) return;
        links_.relay = relay;
    }
    tcp_stream_.close();
    if (files_) files_->move_relay({relay.host, relay.file_port}, relay.signaling_port);
}

net::StreamOpenResult ClientSession::open_stream() {
    const relay::RelayEndpoint relay = stream_relay();
    return tcp_stream_.connect({relay.host, relay.udp_port}, relay.video_port,
                               protocol::StreamRole::Client, session_id_, relay.signaling_port);
}

void ClientSession::on_stream_opened(bool again) {
    stream_frames_ = 0;
    forget_stream_picture();  // a region of the new stream never lands on the old picture
    send_stream_settings();
    const std::string text =
        std::string(again ? "TCP stream reconnected :" : "TCP stream connected :") +
        std::to_string(stream_relay().video_port) + " (video+input)";
    print_progress("[client] " + text + "\n");
    log_info(text);
}

void ClientSession::forget_stream_picture() {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    frame_ = DecodedFrame{};
    frame_dirty_ = false;
    lan_has_base_ = false;
}

void ClientSession::ask_for_picture_again(Clock::time_point now) {
    if (awaiting_relay_picture() && now - connect_time_ > kVideoRetryInterval) {
        send_stream_settings();
        connect_time_ = now;
    }
}

bool ClientSession::awaiting_relay_picture() const {
    return relay_mode() && links_.window.frames_presented() == 0 && !video_receiver_.active();
}

void ClientSession::picture_retry_wake(NextWake& wake) const {
    if (awaiting_relay_picture()) wake.at(connect_time_ + kVideoRetryInterval + 1ms);
}

void ClientSession::on_stream_frame(const net::RelayFrame& message) {
    present_stream_frame(message);
    if (links_.window.frames_presented() == 1) {
        print_progress("[client] frames=1\n");
        log_info("frames=1");
    }
}

void ClientSession::present_stream_frame(const net::RelayFrame& message) {
    ClientWindow& window = links_.window;
    if (!message.region) {
        // The picture's own header must announce the size the frame says it has, before any
        // buffer is made for it.
        if (!media::jpeg_matches_announced_size(message.data, message.width, message.height) ||
            !media::decode_jpeg(message.data, stream_decode_) ||
            stream_decode_.width != message.width || stream_decode_.height != message.height) {
            return;
        }
        window.ensure(static_cast<int>(stream_decode_.width),
                      static_cast<int>(stream_decode_.height));
        std::lock_guard<std::mutex> lock(frame_mutex_);
        std::swap(frame_, stream_decode_);
        frame_dirty_ = true;
        window.present(frame_);
        note_picture_shown();
        return;
    }
    // The sizes come from the peer: a region goes only into the picture a full frame made, and
    // is decoded only when its own header says the size the frame announced.
    if (!plausible_screen_size(message.width, message.height) ||
        !media::jpeg_matches_announced_size(message.data, message.region_width,
                                            message.region_height) ||
        !media::decode_jpeg(message.data, stream_decode_) ||
        stream_decode_.width != message.region_width ||
        stream_decode_.height != message.region_height) {
        return;
    }
    std::lock_guard<std::mutex> lock(frame_mutex_);
    if (!paste_region(frame_, stream_decode_, message.x, message.y, message.width,
                      message.height)) {
        return;
    }
    frame_dirty_ = true;
    window.ensure(message.width, message.height);
    window.present(frame_);
    note_picture_shown();
}

}  // namespace kelu::client
