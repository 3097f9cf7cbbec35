// HostSession: the start, resumption and end of one session, its messages and its encryption.
#include "host/host_session_win.h"
#include "host/host_output.h"

#include <windows.h>

#include <system_error>

#include "clipboard/clipboard_listener_win.h"
#include "files/file_link.h"
#include "files/transfers_window_win.h"
#include "crypto/random.h"
#include "protocol/messages.h"
#include "secure/secure_wire.h"

namespace kelu::host {

using log::LogLevel;
using protocol::MessageType;

// Sets up a session's keys and stream ticket, launches its video, encode and input threads, and
// tears all of it down in order. Construction installs the encryption, start() opens the relay
// stream and the threads, and resume() renews keys, queues and stream while those threads keep
// running. Arriving messages are sorted by handle_message(), and replies leave through send(),
// which seals them whenever channel_ holds a channel. The threads share active_, the triggers and
// the relay stream with the run thread, so end() must stop and join them before it takes the
// channel away.
std::int64_t HostSession::now_ms() {
    // +1 keeps 0 free to mean "never".
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
               .count() +
           1;
}

HostSession::HostSession(SessionLinks links, std::string client_id,
                         const config::SessionRights& rights,
                         const std::optional<SecureStart>& secure)
    : links_(std::move(links)), client_id_(std::move(client_id)), rights_(rights) {
    log_host(LogLevel::Info, config::describe_rights(rights_));
    if (secure) {
        client_key_ = secure->client_key;
        channel_.replace(std::make_shared<secure::SecureChannel>(secure->keys, secure::Side::Host),
                         relay_stream_);
        new_stream_ticket();
    }
    // Acceptance counts as hearing from the client, so the silence is measured from here and not
    // from 0.
    last_heard_ = now_ms();
}

void HostSession::new_stream_ticket() {
    protocol::StreamTicket ticket{};
    if (!crypto::random_bytes(ticket)) {
        // Without one the stream falls back to the relay's address rule, as with older peers.
        log_host(LogLevel::Error, "no random bytes for the stream ticket");
        // An old ticket must not stay behind when new keys are in use. The empty one also reaches
        // the relay stream below, and send_welcome() then sends an Accepted without payload.
        ticket_.reset();
    } else {
        ticket_ = ticket;
    }
    relay_stream_.set_ticket(ticket_);
}

// Does nothing after an explicit end(), because active_ is already false by then.
HostSession::~HostSession() { end(); }

std::shared_ptr<secure::SecureChannel> HostSession::channel() const { return channel_.get(); }

bool HostSession::send(std::uint8_t type, protocol::ByteView payload, std::uint16_t traffic_class,
                       std::uint16_t channel) {
    // One shared pointer is taken for the whole call: if the run thread replaces the channel
    // meanwhile, this message is still finished with the channel it began with.
    const auto sealing = channel_.get();
    if (!sealing) return links_.udp.send_message(type, payload, traffic_class, channel);
    return secure::send_sealed_message(links_.udp, *sealing, type, payload, traffic_class, channel);
}

void HostSession::send_welcome() {
    // The Accepted carries the stream ticket; older clients ignore its payload.
    if (encrypted())
        send(secure::kInnerTypeAccepted,
             ticket_ ? protocol::ByteView(ticket_->data(), ticket_->size()) : protocol::ByteView());
    else
        send(type_of(MessageType::HelloAck),
             protocol::build_hello_ack(links_.own_id(), client_id_));
}

// Only closes the old stream; the next upkeep opens the new one. The lock keeps the encode and
// video threads from reading the relay's address while it changes, and attempt time 0 lifts any
// retry pause still running.
void HostSession::move_relay(const relay::RelayEndpoint& relay) {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    links_.relay = relay;
    relay_stream_.close();
    next_stream_attempt_ = 0;
    if (files_) files_->move_relay({relay.host, relay.file_port}, relay.signaling_port);
}

// Call with frame_mutex_ held: it reads links_.relay, which move_relay() changes under that lock.
net::StreamOpenResult HostSession::open_relay_stream() {
    const relay::RelayEndpoint& relay = links_.relay;
    return relay_stream_.connect({relay.host, relay.video_port}, relay.video_port,
                                 protocol::StreamRole::Host, links_.own_id(), relay.signaling_port);
}

bool HostSession::start() {
    if (!lan()) {
        std::lock_guard<std::mutex> lock(frame_mutex_);
        const net::StreamOpenResult opened = open_relay_stream();
        if (opened) {
            next_stream_attempt_ = 0;
            force_keyframe_ = true;
            log_host(LogLevel::Info,
                     "TCP stream connected :" + std::to_string(links_.relay.video_port) +
                         " (video+input)");
            send_frames_now(2);
        } else {
            // A relay that does not answer yet is no failed start: the threads run anyway, and the
            // video thread's upkeep tries again. With now_ms() at 5000 the next attempt is due
            // from 5120.
            next_stream_attempt_ = now_ms() + kStreamRetryMs;
            burst_frames_ = 3;
            log_host(LogLevel::Warn, "TCP stream failed: " + net::stream_failure_text(opened) +
                                         " \xE2\x80\x94 retrying");
        }
    } else {
        burst_frames_ = 3;
    }
    // Must come before the launches, since encode_loop() ends as soon as it finds the slot closed
    // and empty.
    grab_slot_.reopen();
    start_files();
    // The first launch that fails skips those after it. Threads already started keep running until
    // end(), which joins just the joinable ones.
    return launch(video_thread_, "video", &HostSession::video_loop) &&
           launch(encode_thread_, "encode", &HostSession::encode_loop) &&
           launch(input_thread_, "input", &HostSession::input_loop);
}

bool HostSession::launch(std::thread& slot, const char* which, void (HostSession::*body)()) {
    try {
        // The thread uses this session through a bare pointer, so the session must not be
        // destroyed before end() has joined it.
        auto run_body = [this, body] { (this->*body)(); };
        slot = links_.launcher ? links_.launcher(which, run_body) : std::thread(run_body);
        // A launcher may also report failure without throwing, by returning a thread that is not
        // joinable.
        return slot.joinable();
    } catch (const std::system_error& e) {
        log_host(LogLevel::Error,
                 std::string("cannot start the ") + which + " thread: " + e.what());
        return false;
    }
}

void HostSession::resume(const std::optional<SecureStart>& secure) {
    // New keys from the new handshake; the stream reopens below under them.
    if (secure) {
        client_key_ = secure->client_key;
        // The channel is replaced before the stream is reopened and the welcome sent, so both use
        // the new keys. Without `secure` the present channel and ticket stay.
        channel_.replace(std::make_shared<secure::SecureChannel>(secure->keys, secure::Side::Host),
                         relay_stream_);
        // A new ticket too: whatever knew the old one cannot join the resumed stream.
        new_stream_ticket();
    }
    last_heard_ = now_ms();
    force_keyframe_ = true;
    release_encode_buffer_ = true;
    input_queue_.clear();
    {
        std::lock_guard<std::mutex> lock(dedupe_mutex_);
        deduper_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(frame_mutex_);
        relay_stream_.close();
        // Makes an attempt due at once: upkeep waits only while now is less than this time. If it
        // fails, the next pause is 400 ms once frames have gone out, else 120 ms.
        next_stream_attempt_ = now_ms();
        // The _locked form is needed here, as frame_mutex_ is already held and cannot be taken
        // twice.
        maintain_relay_stream_locked();
    }
    send_welcome();
    // Raises the burst to at least 2 and never lowers it: if the reconnection above asked for 3
    // looks and none is spent, 3 remain.
    send_frames_now(2);
    resume_files();
    log_host(LogLevel::Info, "client reconnected \xE2\x80\x94 forcing video keyframe");
}

void HostSession::end() {
    // The exchange lets just the first call through, and also tells the loops to stop.
    if (!active_.exchange(false)) return;
    const protocol::Bytes zero(protocol::kByeSize, 0);
    // Goes out while the channel is still in place, so an encrypted session's Bye is sealed.
    send(type_of(MessageType::Bye), zero);
    // Closing first also wakes a video thread that waits in a send.
    relay_stream_.close();
    end_files();
    // Without this the video thread would sleep until its next look at the screen was due before
    // noticing that active_ is false.
    wake_video();
    if (video_thread_.joinable()) video_thread_.join();
    if (encode_thread_.joinable()) encode_thread_.join();  // the video thread closed its slot
    if (input_thread_.joinable()) input_thread_.join();
    // The threads have ended: nothing can reopen the stream now.
    relay_stream_.close();
    // Only after the joins: with no channel send() sends in clear, so a thread still running could
    // let a message out unsealed.
    channel_.replace(nullptr, relay_stream_);
}

// Unknown types are ignored and still count as Handled. Input and chunk requests leave last_heard_
// as it was.
HostSession::Heard HostSession::handle_message(std::uint8_t type_byte, protocol::ByteView payload,
                                               std::uint32_t sent_micros) {
    switch (static_cast<MessageType>(type_byte)) {
        case MessageType::StreamSettings:
            last_heard_ = now_ms();
            apply_stream_settings(payload);
            break;
        case MessageType::InputEvents:
            queue_input(payload, sent_micros);
            break;
        case MessageType::Ping:
            last_heard_ = now_ms();
            send(type_of(MessageType::Pong), protocol::build_pong());
            break;
        case MessageType::Pong:
            last_heard_ = now_ms();
            break;
        case MessageType::ChunkRequest:
            resend_requested_chunks(payload);
            break;
        case MessageType::VideoReport:
            last_heard_ = now_ms();
            take_video_report(payload);
            break;
        case MessageType::ClipboardText:
            last_heard_ = now_ms();
            receive_clipboard(payload);
            break;
        case MessageType::Bye:
            // Only reported to the caller. The session is not ended from inside its own message
            // handling.
            return Heard::Bye;
        default:
            break;
    }
    return Heard::Handled;
}

void HostSession::queue_input(protocol::ByteView payload, std::uint32_t sent_micros) {
    // One record per message: anything longer is no input of ours.
    if (payload.empty() || payload.size() > protocol::kMaxInputRecord) return;
    if (log::log_enabled()) {
        if (const auto n = received_log_.next()) {
            log_host(LogLevel::Info, "input received kind=" + std::to_string(payload[0]) +
                                         " count=" + std::to_string(n));
        }
    }
    // The arrival time travels with the record to the input thread. When the queue refuses a
    // record it is dropped, not tried again.
    if (!input_queue_.push(payload, Clock::now(), sent_micros)) {
        if (const auto n = dropped_input_log_.next()) {
            log::log_message(LogLevel::Warn, "input",
                             "input queue full \xE2\x80\x94 dropped events: " + std::to_string(n));
        }
    }
}

void HostSession::note_denial(config::Denial denial) {
    if (denial_notices_.first(denial)) log_host(LogLevel::Info, config::denial_text(denial));
}

}  // namespace kelu::host
