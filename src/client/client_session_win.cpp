// ClientSession: start, resync and end, sending sealed or clear, the session's messages and its
// timers.
#include "client/client_session_win.h"

#include "client/client_output.h"
#include "config/app_config.h"
#include "protocol/relay_contract.h"

namespace kelu::client {

using namespace std::chrono_literals;
using protocol::MessageType;

namespace {
constexpr auto kPingInterval = protocol::kPingPeriod;
}  // namespace

// clear_ is settled from the channel argument before the body moves it away, and stays fixed, so a
// session begun with keys cannot later pass for a clear one. connect_time_ copies last_ping_ and
// input_ is built from relay_mode_, so the header must keep declaring last_ping_ before
// connect_time_, and relay_mode_ before input_.
ClientSession::ClientSession(SessionLinks links, std::string session_id,
                             std::shared_ptr<secure::SecureChannel> channel,
                             std::uint8_t host_flags)
    : links_(std::move(links)),
      session_id_(std::move(session_id)),
      clear_(channel == nullptr),
      follows_link_((host_flags & protocol::kHelloAckFlagRegions) != 0),
      last_ping_(Clock::now()),
      connect_time_(last_ping_) {
    channel_.replace(std::move(channel), tcp_stream_);
    // Lost chunks of LAN frames are asked for only from a host that says it answers.
    assembler_.set_repair((host_flags & protocol::kHelloAckFlagChunkRepair) != 0 && !relay_mode());
}

ClientSession::~ClientSession() {
    // end() sets live_ to false, so a session already ended is not torn down twice.
    if (live()) end(false);
}

void ClientSession::start() {
    reset_video_state(true);
    // Through a relay the picture comes on the relay stream, which the receiver opens at once.
    if (relay_mode()) video_receiver_.start();
    send_stream_settings();
}

void ClientSession::resync() {
    // Keeps the picture on screen until new frames arrive.
    reset_video_state(false);
    if (relay_mode()) {
        video_receiver_.start();
        video_receiver_.reconnect_now();
    }
    // ClientApp calls set_channel() before resync(), so these settings go out under the new keys.
    send_stream_settings();
}

// The order matters. The Bye goes first, while the channel still exists, because send() refuses
// once an encrypted session has lost it. live_ falls next, so that the video threads see the end
// and send_stream_settings() does nothing. The viewer is emptied only after both picture threads
// are stopped, which is why reset_video_state() is told to leave it alone here.
void ClientSession::end(bool say_bye) {
    if (say_bye) send_bye();
    live_.store(false);
    files_.reset();
    input_.release_all_keys();
    reset_video_state(false);  // closing the stream lets the receiver's thread end at once
    video_receiver_.join();
    lan_decoder_.stop();
    // Cleared once no thread of the session can present any more.
    links_.window.clear_picture();
    // Nothing of this session's keys outlives it.
    channel_.replace(nullptr, tcp_stream_);
}

void ClientSession::set_channel(std::shared_ptr<secure::SecureChannel> channel) {
    channel_.replace(std::move(channel), tcp_stream_);
    // Read back from channel_, since the argument has been moved from. When an Accepted brings the
    // new keys, ClientApp sets its ticket first, so ticket_ already belongs to them.
    if (files_) files_->rekey(channel_.get(), ticket_);
}

void ClientSession::set_stream_ticket(const std::optional<protocol::StreamTicket>& ticket) {
    tcp_stream_.set_ticket(ticket);
    // Compared before ticket_ is overwritten: a repeated Accepted with the same ticket then leaves
    // the file link alone.
    const bool changed = ticket != ticket_;
    ticket_ = ticket;
    if (files_ && changed) files_->rekey(channel_.get(), ticket_);
}

bool ClientSession::send(MessageType type, protocol::ByteView payload,
                         std::uint16_t traffic_class) {
    const auto t = static_cast<std::uint8_t>(type);
    // Holds a shared reference for the whole call, so replacing the channel on another thread
    // cannot destroy these keys while the message is being sealed.
    const auto sealing = channel();
    if (!sealing) {
        if (!clear_) return false;  // nothing goes out clear in an encrypted session
        return links_.udp.send_message(t, payload, traffic_class, protocol::kChannelSession);
    }
    return secure::send_sealed_message(links_.udp, *sealing, t, payload, traffic_class,
                                       protocol::kChannelSession);
}

bool ClientSession::send_bye() {
    return send(MessageType::Bye, protocol::build_bye(protocol::kByeNormal, {}));
}

void ClientSession::handle_message(MessageType type, protocol::ByteView payload) {
    switch (type) {
        case MessageType::VideoChunk:
            on_video_chunk(payload);
            break;
        case MessageType::VideoRegionChunk:
            on_region_chunk(payload);
            break;
        case MessageType::StreamState:
            on_stream_state(payload);
            break;
        case MessageType::Ping:
            if (live()) send(MessageType::Pong, protocol::build_pong());
            break;
        case MessageType::ClipboardText:
            on_clipboard(payload);
            break;
        default:
            break;
    }
}

ClientSession::Round ClientSession::tick(Clock::time_point now) {
    assembler_.drop_if_stale(now);
    request_lost_chunks(now);
    send_report_if_due(now);
    update_link_figure(now);
    Round round;
    if (now - last_ping_ > kPingInterval) {
        send(MessageType::Ping, protocol::build_ping());
        // Moves on even when the send failed, so a failing send is tried once an interval, not
        // every round.
        last_ping_ = now;
    }
    // A refused stream cuts the round short: no picture is asked for and any news stays untaken,
    // since the caller is to end the session.
    if (tcp_stream_.refused_too_often()) {
        round.stream_refused = true;
        return round;
    }
    ask_for_picture_again(now);
    round.picture_news = video_receiver_.take_news();
    return round;
}

void ClientSession::next_wake(NextWake& wake) const {
    if (const auto due = assembler_.next_due()) wake.at(*due);
    report_wake(wake);
    wake.at(last_ping_ + kPingInterval + 1ms);  // tick() pings once strictly past the interval
    picture_retry_wake(wake);
}

// The stream and the full picture are dropped together, because a later region must not be pasted
// into a picture from before the reset. Without `clear_view` the viewer keeps its last picture
// although frame_ is already empty.
void ClientSession::reset_video_state(bool clear_view) {
    assembler_.reset();
    tcp_stream_.close();
    udp_frames_decoded_.store(0);
    video_receiver_.forget();
    links_.window.reset_count();
    udp_packets_.store(0);
    forget_stream_picture();
    if (clear_view) links_.window.clear_picture();
}

// Runs on the client thread and, through the receiver's hooks, on the video thread too, so
// whatever it reads must be fit for both.
void ClientSession::send_stream_settings() {
    if (!live()) return;
    protocol::StreamSettingsRequest request =
        config::app_config().read([](const config::AppConfig& c) {
            protocol::StreamSettingsRequest r;
            r.quality_preset = config::stored(c.QualityPreset);
            r.adaptive_fps = c.AdaptiveFps;
            r.auto_resolution = c.AutoAdaptResolution;
            r.max_width = static_cast<int>(c.MaxWidth);
            r.jpeg_quality = c.JpegQuality;
            return r;
        });
    request.viewer_width = links_.window.viewer().client_width();
    // Follows the regions flag of the host's HelloAck, so a host that did not announce them is not
    // asked for any.
    request.regions = follows_link_;
    send(MessageType::StreamSettings, protocol::build_stream_settings(request));
}

}  // namespace kelu::client
