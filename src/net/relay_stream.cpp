/*
 * Carries length-prefixed frames over one TCP connection, either opened to a relay or adopted
 * already accepted. Opening has a fixed order: TCP connect, registration over a second short
 * connection, the role byte, and only then is the handle put where senders and receivers find it.
 * Sends go through send_frame() and receives through pump(), each under its own mutex, so both
 * directions can run at once. A frame cut short on sending, a bad length or a cipher refusal
 * clears connected_; the socket itself is closed later, with all three mutexes held.
 */
#include "net/relay_stream.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "log/log.h"
#include "net/reach.h"
#include "net/socket_api.h"

namespace kelu::net {

namespace {

using Clock = std::chrono::steady_clock;
using kelu::log::log_message;
using kelu::log::LogLevel;

constexpr std::size_t kSendPiece = 16384;
constexpr std::size_t kReplyLimit = 63;
constexpr char kComponent[] = "tcp";

// Rounds up, so 0 comes back only once the deadline has passed: 0.3 ms left gives 1, where
// truncating would give 0 and end the waits below too early.
int remaining_ms(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

bool is_transient(int error) {
    return error == sys::kErrWouldBlock || error == sys::kErrInterrupted
#ifndef _WIN32
           || error == EAGAIN
#endif
        ;
}

// Sends every byte unless `deadline` passes; for the short signaling exchange.
bool send_before(SocketHandle h, const std::uint8_t* data, std::size_t size,
                 Clock::time_point deadline) {
    std::size_t offset = 0;
    while (offset < size) {
        if (sys::wait_socket(h, true, remaining_ms(deadline)) <= 0) return false;
        const long n = sys::send_bytes(h, data + offset, size - offset);
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
        } else if (n < 0 && is_transient(sys::last_error()) && remaining_ms(deadline) > 0) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Sends every byte in pieces of at most 16384, giving up when no progress was made for
// `stall_ms`. `sent` counts the bytes that left, so a caller knows whether a frame was cut.
bool send_all(SocketHandle h, const std::uint8_t* data, std::size_t size, int stall_ms,
              std::size_t& sent) {
    // The limit is on the gap between two successes, not on the whole send: a 1 MiB body, at least
    // 64 pieces, may take far longer than `stall_ms` as long as some bytes keep leaving in time.
    auto last_progress = Clock::now();
    std::size_t offset = 0;
    while (offset < size) {
        const int left = remaining_ms(last_progress + std::chrono::milliseconds(stall_ms));
        if (left <= 0 || sys::wait_socket(h, true, left) <= 0) {
            log_message(LogLevel::Warn, kComponent,
                        "TCP send timed out \xE2\x80\x94 forcing fallback");
            return false;
        }
        const long n = sys::send_bytes(h, data + offset, std::min(kSendPiece, size - offset));
        if (n > 0) {
            offset += static_cast<std::size_t>(n);
            // Added to rather than set, so that one counter can span the header and the body that
            // send_frame() sends in two calls.
            sent += static_cast<std::size_t>(n);
            last_progress = Clock::now();
            continue;
        }
        const int error = sys::last_error();
        if (n < 0 && is_transient(error)) continue;  // the stall clock still runs
        log_message(LogLevel::Warn, kComponent, "TCP send failed: " + socket_error_text(error));
        return false;
    }
    return true;
}

enum class Fill { Done, TimedOut, Closed };

// Reads until `have` reaches `want`; whatever arrived stays counted in `have`.
Fill fill(SocketHandle h, std::uint8_t* buffer, std::size_t want, std::size_t& have,
          Clock::time_point deadline) {
    while (have < want) {
        if (sys::wait_socket(h, false, remaining_ms(deadline)) <= 0) return Fill::TimedOut;
        // Asks for no more than is still missing, so bytes of the next frame stay in the socket
        // and need not be carried over.
        const long n = sys::recv_bytes(h, buffer + have, want - have);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && is_transient(sys::last_error())) {
            if (remaining_ms(deadline) == 0) return Fill::TimedOut;
            continue;
        }
        return Fill::Closed;
    }
    return Fill::Done;
}

}  // namespace

RelayStream::~RelayStream() {
    // The socket has to be closed while the socket library still runs. The cleanup matches the one
    // startup made by connect(); a stream that only adopted a socket makes none.
    close();
    if (winsock_started_) sys::cleanup();
}

namespace {

std::string place(const Endpoint& relay, std::uint16_t port) {
    return relay.address + ":" + std::to_string(port);
}

// The relay's answer as a cause: its first line, printable bytes only.
std::string reply_text(const std::uint8_t* reply, long n) {
    // These bytes come from the other end and go into log lines, so each one outside 0x20 to 0x7E
    // becomes a question mark: N, O, 0x07, newline gives "NO?". An answer that starts with a line
    // break counts as empty.
    std::string text;
    for (long i = 0; i < n && reply[i] != '\n' && reply[i] != '\r'; ++i) {
        const auto b = reply[i];
        text += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
    }
    return text.empty() ? "an empty answer" : "it answered \"" + text + "\"";
}

}  // namespace

std::string stream_failure_text(const StreamOpenResult& result) {
    if (!result.failure()) return {};
    const StreamFailure& f = *result.failure();
    return f.cause.empty() ? f.what + " failed" : f.what + " failed (" + f.cause + ")";
}

void RelayStream::set_ticket(const std::optional<protocol::StreamTicket>& ticket) {
    std::lock_guard<std::mutex> lock(connect_mutex_);
    ticket_ = ticket;
}

// Takes no lock, because connect() calls it with connect_mutex_ held and a std::mutex cannot be
// locked twice by one thread. Once the socket is opened, failures are stored in `result` instead
// of returned, so every path reaches the close and cleanup at the end.
StreamOpenResult RelayStream::register_session(const Endpoint& relay,
                                               const protocol::RegisterLine& register_line,
                                               std::uint16_t signaling_port) {
    const std::string what = "registering with the relay at " + place(relay, signaling_port);
    const std::string line = protocol::build_register_line(register_line);
    // The relay reads exactly what it would itself accept, so nothing else can ride along.
    if (!protocol::parse_register_line(std::string_view(line).substr(0, line.size() - 1))) {
        return StreamFailure{StreamStep::Register, what, "not a session ID it can carry"};
    }
    // Bounded as a whole, so that a silent relay cannot hold up a connect.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.registration_ms);
    const bool started = sys::startup();
    StreamOpenResult result;
    const SocketHandle h = sys::open_socket(SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    int error = 0;
    if (h == kInvalidSocket) {
        result = StreamFailure{StreamStep::Network, what, wsa_error_text()};
    } else if (!make_sockaddr(relay, signaling_port, to)) {
        result = StreamFailure{StreamStep::Address, what, "the address does not resolve"};
    } else if ((error = connect_within(h, to, remaining_ms(deadline))) != 0) {
        result = StreamFailure{StreamStep::Register, what, socket_error_text(error)};
    } else {
        if (!send_before(h, reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                         deadline) ||
            sys::wait_socket(h, false, remaining_ms(deadline)) <= 0) {
            result = StreamFailure{StreamStep::Register, what, "no answer in time"};
        } else {
            std::uint8_t reply[kReplyLimit];
            const long n = sys::recv_bytes(h, reply, sizeof reply);
            if (n <= 0) {
                result = StreamFailure{StreamStep::Register, what, "it closed without an answer"};
            } else if (n < 3 || std::memcmp(reply, "OK ", 3) != 0) {
                result = StreamFailure{StreamStep::Register, what, reply_text(reply, n)};
            }
        }
    }
    sys::close_socket(h);
    if (started) sys::cleanup();
    return result;
}

// connect_mutex_ is held throughout, so a close(), adopt() or second connect() waits for this one.
// The other two are held only to close the old handle and to install the new one; during the slow
// network steps, senders and receivers find connected_ false and return at once. The cipher and
// its refusal flag stay as they are across a reconnect.
StreamOpenResult RelayStream::connect(const Endpoint& relay, std::uint16_t video_port,
                                      protocol::StreamRole role, std::string_view session_id,
                                      std::uint16_t signaling_port) {
    std::lock_guard<std::mutex> connect_lock(connect_mutex_);
    {
        std::lock_guard<std::mutex> send_lock(send_mutex_);
        std::lock_guard<std::mutex> receive_lock(receive_mutex_);
        close_locked();
    }
    const std::string connecting = "connecting to the relay at " + place(relay, video_port);
    if (!winsock_started_) {
        if (!sys::startup()) {
            log_message(LogLevel::Error, kComponent, "WSAStartup failed");
            return StreamFailure{StreamStep::Network, connecting, "the network could not start"};
        }
        winsock_started_ = true;
    }
    // The new connection is built on a local handle; senders and receivers never see it
    // until it is ready.
    const SocketHandle h = sys::open_socket(SOCK_STREAM, IPPROTO_TCP);
    if (h == kInvalidSocket) {
        const std::string cause = wsa_error_text();
        log_message(LogLevel::Error, kComponent, "socket() failed: " + cause);
        return StreamFailure{StreamStep::Network, connecting, cause};
    }
    // Turns off Nagle's algorithm, which could hold back a small frame, such as an input record,
    // until earlier data is acknowledged.
    sys::set_int_option(h, IPPROTO_TCP, TCP_NODELAY, 1);
    sockaddr_in to{};
    if (!make_sockaddr(relay, video_port, to)) {
        log_message(LogLevel::Error, kComponent, "invalid relay host address: " + relay.address);
        sys::close_socket(h);
        return StreamFailure{StreamStep::Address, connecting, "the address does not resolve"};
    }
    // Each step has its own limit: by default 5000 ms here, 3000 ms for the registration and 1200
    // ms without progress for the role byte. Each failure path closes `h` itself, since no member
    // owns it yet.
    const int error = connect_within(h, to, timeouts_.connect_ms);
    if (error != 0) {
        const std::string cause = socket_error_text(error);
        log_message(LogLevel::Error, kComponent,
                    "connect " + place(relay, video_port) + " failed: " + cause);
        sys::close_socket(h);
        return StreamFailure{StreamStep::Connect, connecting, cause};
    }
    // Registration has to follow the connect, because its line carries the local port, which the
    // system assigns as this socket connects. An empty session ID skips the step.
    if (!session_id.empty()) {
        const protocol::RegisterLine line{std::string(session_id), role, sys::local_port(h),
                                          ticket_, purpose_};
        StreamOpenResult registered = register_session(relay, line, signaling_port);
        if (!registered) {
            log_message(LogLevel::Warn, kComponent,
                        "TCP video registration failed for session " + std::string(session_id) +
                            ": " + registered.failure()->cause);
            sys::close_socket(h);
            return registered;
        }
    }
    // The role byte is the first byte on the new connection. It must leave before the handle is
    // published, or a sender could put a frame ahead of it.
    std::size_t sent = 0;
    const std::uint8_t role_byte = protocol::stream_role_byte(role);
    if (!send_all(h, &role_byte, 1, timeouts_.send_stall_ms, sent)) {
        log_message(LogLevel::Error, kComponent, "failed to send TCP role byte");
        sys::close_socket(h);
        return StreamFailure{StreamStep::Role,
                             "starting the video stream at " + place(relay, video_port),
                             "the role could not be sent"};
    }
    // Handle, receive state and flag change under both locks, so a thread that sees connected_
    // turn true still waits for its mutex and then finds the new handle.
    std::lock_guard<std::mutex> send_lock(send_mutex_);
    std::lock_guard<std::mutex> receive_lock(receive_mutex_);
    handle_ = h;
    partial_.reset();
    connected_ = true;
    return {};
}

// Registers nothing and sends no role byte. The old connection is closed in any case, so passing
// kInvalidSocket leaves the stream closed.
void RelayStream::adopt(SocketHandle accepted) {
    std::lock_guard<std::mutex> connect_lock(connect_mutex_);
    std::lock_guard<std::mutex> send_lock(send_mutex_);
    std::lock_guard<std::mutex> receive_lock(receive_mutex_);
    close_locked();
    if (accepted == kInvalidSocket) return;
    sys::set_int_option(accepted, IPPROTO_TCP, TCP_NODELAY, 1);
    handle_ = accepted;
    partial_.reset();
    connected_ = true;
}

// The sizes belong to the socket, not to the stream: without an open connection the call does
// nothing, and after a reconnect it must be made again.
void RelayStream::set_buffer_sizes(int bytes) {
    std::lock_guard<std::mutex> send_lock(send_mutex_);
    std::lock_guard<std::mutex> receive_lock(receive_mutex_);
    if (handle_ == kInvalidSocket) return;
    sys::set_int_option(handle_, SOL_SOCKET, SO_SNDBUF, bytes);
    sys::set_int_option(handle_, SOL_SOCKET, SO_RCVBUF, bytes);
}

// The caller holds all three mutexes. The partial frame is dropped with the socket, because its
// first bytes must not be completed with bytes from the next connection.
void RelayStream::close_locked() {
    connected_ = false;
    if (handle_ != kInvalidSocket) {
        sys::close_socket(handle_);
        handle_ = kInvalidSocket;
    }
    partial_.reset();
}

void RelayStream::close() {
    std::lock_guard<std::mutex> connect_lock(connect_mutex_);
    // Cleared before waiting for the other two mutexes, so sends and receives that have not
    // started yet return at once. One already running finishes or times out first, and only then
    // is the socket closed.
    connected_ = false;
    std::lock_guard<std::mutex> send_lock(send_mutex_);
    std::lock_guard<std::mutex> receive_lock(receive_mutex_);
    close_locked();
}

bool RelayStream::is_broken() {
    if (!connected_) return true;
    std::lock_guard<std::mutex> lock(receive_mutex_);
    if (handle_ == kInvalidSocket) return true;
    if (sys::wait_socket(handle_, false, 0) <= 0) return false;
    std::uint8_t byte = 0;
    // MSG_PEEK leaves the byte queued; taking it would put the next receive one byte out of step.
    // Unread data counts as usable, while 0 means that the peer has ended the stream and all its
    // data was read.
    const long n = sys::recv_bytes(handle_, &byte, 1, MSG_PEEK);
    if (n > 0) return false;
    if (n == 0) return true;
    return !is_transient(sys::last_error());
}

bool RelayStream::send_frame(RelayFrameKind kind, const std::uint16_t values[6],
                             protocol::ByteView body) {
    // Held for the whole frame, so two senders cannot mix their bytes. connected_ is tested again
    // under the lock, as it may have changed since the public method looked. Checking the size of
    // `body` is left to the callers.
    std::lock_guard<std::mutex> lock(send_mutex_);
    if (!connected_ || handle_ == kInvalidSocket) return false;
    if (cipher_) {
        const protocol::Bytes frame = cipher_->seal_frame(kind, values, body);
        if (frame.empty()) return false;
        std::size_t sent = 0;
        const bool ok =
            send_all(handle_, frame.data(), frame.size(), timeouts_.send_stall_ms, sent);
        // Only the flag is cleared: closing the socket needs the receive mutex as well, which a
        // receive may be holding.
        if (!ok && sent > 0) connected_ = false;
        return ok;
    }
    // Room for the largest header and input record, 20 + 1024 = 1044 bytes; an input frame uses at
    // most 8 + 1024 = 1032. The copy below relies on send_input() enforcing the 1024.
    std::uint8_t buffer[kRelayMaxHeaderSize + kMaxRelayInputBytes];
    const std::size_t head =
        write_relay_frame_header(buffer, kind, static_cast<std::uint32_t>(body.size()), values);
    // Shared by both sends: if the 12 header bytes of a full frame left and the body then stalled
    // at its first byte, `sent` is 12 and the stream is dropped. With 0 sent, the peer saw nothing
    // and another frame may follow.
    std::size_t sent = 0;
    bool ok;
    if (kind == RelayFrameKind::Input) {
        // Header and record in one piece: one segment on the wire for a small frame.
        std::memcpy(buffer + head, body.data(), body.size());
        ok = send_all(handle_, buffer, head + body.size(), timeouts_.send_stall_ms, sent);
    } else {
        ok = send_all(handle_, buffer, head, timeouts_.send_stall_ms, sent) &&
             send_all(handle_, body.data(), body.size(), timeouts_.send_stall_ms, sent);
    }
    // A frame cut short leaves the peer's reader out of step: nothing more may follow it.
    if (!ok && sent > 0) connected_ = false;
    return ok;
}

void RelayStream::set_cipher(std::shared_ptr<StreamCipher> cipher) {
    // With both locks held, no frame is being sealed, sent or opened while the cipher changes. The
    // new cipher starts with the refusal flag cleared.
    std::lock_guard<std::mutex> send_lock(send_mutex_);
    std::lock_guard<std::mutex> receive_lock(receive_mutex_);
    cipher_ = std::move(cipher);
    refused_too_often_ = false;
}

void RelayStream::take_header(const RelayFrameHeader& h, RelayFrame& frame) {
    frame.region = h.kind == RelayFrameKind::Region;
    frame.width = h.values[0];
    frame.height = h.values[1];
    // A full frame read without a cipher fills only the first two values; these four keep the zero
    // default of RelayFrameHeader.
    frame.x = h.values[2];
    frame.y = h.values[3];
    frame.region_width = h.values[4];
    frame.region_height = h.values[5];
}

bool RelayStream::open_received(RelayFrameHeader& header, protocol::Bytes& data) {
    // The cipher gets the header bytes as they arrived, along with the body. The reset must come
    // after the call, since it sets head_length, the size of the first view, to 0; it runs whether
    // or not the frame opened.
    const Partial& p = partial_;
    const StreamCipher::Open result =
        cipher_->open_frame(protocol::ByteView(p.head, p.head_length),
                            protocol::ByteView(p.body.data(), p.header.length), header, data);
    partial_.reset();
    if (result == StreamCipher::Open::Opened) return true;
    // The stream can no longer be trusted to be in step: the caller reconnects it.
    connected_ = false;
    // Any result but Opened drops the stream; Ended also sets this flag, which outlasts reconnects
    // until set_cipher() clears it.
    if (result == StreamCipher::Open::Ended) refused_too_often_ = true;
    log_message(LogLevel::Warn, kComponent,
                "a relay stream frame did not open \xE2\x80\x94 dropping the stream");
    return false;
}

bool RelayStream::send_full_frame(protocol::ByteView jpeg, std::uint16_t width,
                                  std::uint16_t height) {
    // An empty or oversized body is refused here, because read_relay_frame_header() reports such a
    // length as BadLength, which costs the reader its connection.
    if (!connected_ || jpeg.empty() || jpeg.size() > kMaxRelayVideoBytes) return false;
    const std::uint16_t values[6] = {width, height, 0, 0, 0, 0};
    return send_frame(RelayFrameKind::Full, values, jpeg);
}

bool RelayStream::send_region_frame(protocol::ByteView jpeg, std::uint16_t full_width,
                                    std::uint16_t full_height, std::uint16_t x, std::uint16_t y,
                                    std::uint16_t width, std::uint16_t height) {
    if (!connected_ || jpeg.empty() || jpeg.size() > kMaxRelayVideoBytes) return false;
    if (full_width == 0 || full_height == 0 || width == 0 || height == 0) return false;
    const std::uint16_t values[6] = {full_width, full_height, x, y, width, height};
    return send_frame(RelayFrameKind::Region, values, jpeg);
}

bool RelayStream::send_input(protocol::ByteView record) {
    if (!connected_ || record.empty() || record.size() > kMaxRelayInputBytes) return false;
    const std::uint16_t values[6] = {};
    return send_frame(RelayFrameKind::Input, values, record);
}

RelayStream::Want RelayStream::want_of(RelayFrameKind kind) {
    if (kind == RelayFrameKind::Input) return Want::Input;
    if (kind == RelayFrameKind::File) return Want::File;
    return Want::Video;
}

bool RelayStream::send_file_message(protocol::ByteView message) {
    if (!connected_ || message.empty() || message.size() > kMaxRelayFileBytes) return false;
    const std::uint16_t values[6] = {};
    return send_frame(RelayFrameKind::File, values, message);
}

// Moves the frame in partial_ forward and can stop after any byte: head_length, header_done and
// body_length record where the next call goes on. If a region header has 10 of its 20 bytes when
// time runs out, the result is Pending, and the next call reads the other 10 and then the body.
// The caller holds receive_mutex_ and has checked handle_.
RelayStream::Pump RelayStream::pump(Want want, int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
    Partial& p = partial_;
    if (!p.header_done) {
        if (p.head_length < kRelayMagicSize &&
            fill(handle_, p.head, kRelayMagicSize, p.head_length, deadline) != Fill::Done)
            return Pump::Pending;
        // Four bytes are enough for the kind, so a frame of another kind is turned away before
        // more of it is read. Its magic stays in p.head, and a receive of the right kind can carry
        // on from there.
        RelayHeaderRead read = read_relay_frame_header({p.head, p.head_length});
        if (read.status == RelayHeaderStatus::Foreign) return Pump::Mismatch;
        if (want_of(read.header.kind) != want) return Pump::Mismatch;
        if (p.head_length < read.needed &&
            fill(handle_, p.head, read.needed, p.head_length, deadline) != Fill::Done)
            return Pump::Pending;
        read = read_relay_frame_header({p.head, p.head_length});
        if (read.status != RelayHeaderStatus::Complete) return Pump::Broken;
        // The length is checked before anything is allocated for the body.
        p.header = read.header;
        p.header_done = true;
        p.body.clear();
        p.body.resize(p.header.length);
        p.body_length = 0;
    } else if (want_of(p.header.kind) != want) {
        return Pump::Mismatch;
    }
    // Pending also covers a peer that closed, as the reason fill() gives is not passed on;
    // is_broken() can tell the two apart.
    if (fill(handle_, p.body.data(), p.header.length, p.body_length, deadline) != Fill::Done)
        return Pump::Pending;
    return Pump::Complete;
}

bool RelayStream::receive_frame(RelayFrame& frame, int timeout_ms) {
    if (!connected_) return false;
    std::lock_guard<std::mutex> lock(receive_mutex_);
    if (handle_ == kInvalidSocket) return false;
    switch (pump(Want::Video, timeout_ms)) {
        case Pump::Complete: {
            if (cipher_) {
                RelayFrameHeader h;
                if (!open_received(h, frame.data)) return false;
                take_header(h, frame);
                return true;
            }
            take_header(partial_.header, frame);
            // The caller's old buffer becomes the next frame's, so steady streaming does not
            // allocate per frame.
            frame.data.swap(partial_.body);
            partial_.reset();
            return true;
        }
        case Pump::Mismatch:  // not a video frame: the caller reconnects
        case Pump::Broken:    // a length no frame may have: the stream cannot be resumed
            connected_ = false;
            return false;
        case Pump::Pending:
            return false;
    }
    return false;
}

bool RelayStream::receive_input(protocol::Bytes& record, int timeout_ms) {
    if (!connected_) return false;
    std::lock_guard<std::mutex> lock(receive_mutex_);
    if (handle_ == kInvalidSocket) return false;
    switch (pump(Want::Input, timeout_ms)) {
        case Pump::Complete:
            if (cipher_) {
                RelayFrameHeader h;
                return open_received(h, record);
            }
            record.assign(partial_.body.begin(), partial_.body.begin() + partial_.header.length);
            partial_.reset();
            return true;
        case Pump::Broken:
            connected_ = false;
            return false;
        case Pump::Mismatch:  // left for a video receive; this side reads input only
        case Pump::Pending:
            return false;
    }
    return false;
}

}  // namespace kelu::net

namespace kelu::net {

bool RelayStream::receive_file_message(protocol::Bytes& message, int timeout_ms) {
    if (!connected_) return false;
    std::lock_guard<std::mutex> lock(receive_mutex_);
    if (handle_ == kInvalidSocket) return false;
    switch (pump(Want::File, timeout_ms)) {
        case Pump::Complete:
            if (cipher_) {
                RelayFrameHeader h;
                return open_received(h, message);
            }
            // Swapping hands over a body of up to 1 MiB without copying it, and the caller's old
            // buffer serves the next frame.
            message.swap(partial_.body);
            message.resize(partial_.header.length);
            partial_.reset();
            return true;
        case Pump::Mismatch:  // a file stream carries file frames only
        case Pump::Broken:
            connected_ = false;
            return false;
        case Pump::Pending:
            return false;
    }
    return false;
}

}  // namespace kelu::net
