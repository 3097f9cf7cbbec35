// Copy-free turns: a frame header passes through the buffer like any other bytes, so the frame
// tracker reads it; a long frame body is then spliced from the source socket through a pipe
// into the sink. A turn moves at most one pipe's worth and ends behind whatever else is ready
// on the loop, exactly as a buffered turn does, and a write that waits for room keeps
// `writing` set, so the stall rule applies unchanged.
#include "stream_forwarder.h"

#include <algorithm>
#include <cstring>

#include "net/relay_frame.h"

#ifdef __linux__
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

namespace kelu::relay_server {

namespace {

// Bodies shorter than this are copied: two splice calls cost more than copying a few pages.
constexpr std::uint32_t kSpliceMinBody = 16 * 1024;
// Spare forwarding buffers kept for reuse.
constexpr std::size_t kSpareBuffers = 64;

std::string errno_text(int e) { return std::strerror(e); }

bool would_block(const asio::error_code& ec) {
    return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

Peek peek(tcp::socket& s, asio::error_code& error) {
    std::uint8_t b = 0;
    asio::error_code ec;
    const std::size_t n = s.receive(asio::buffer(&b, 1), tcp::socket::message_peek, ec);
    if (would_block(ec)) return Peek::Nothing;
    if (ec == asio::error::eof || (!ec && n == 0)) return Peek::Closed;
    if (ec) {
        error = ec;
        return Peek::Closed;
    }
    return Peek::Data;
}

// --- pools ------------------------------------------------------------------------------------

ForwardingPools::ForwardingPools(RelayContext& c)
    : ctx(c),
      splicing(c.opt.forwarding == Forwarding::Fast && splice_supported()),
      pipes_(kSplicePipeBytes) {}

std::vector<std::uint8_t> ForwardingPools::take_buffer() {
    if (spare_buffers_.empty()) return std::vector<std::uint8_t>(ctx.opt.forward_buffer_bytes);
    std::vector<std::uint8_t> b = std::move(spare_buffers_.back());
    spare_buffers_.pop_back();
    return b;
}

void ForwardingPools::give_buffer(std::vector<std::uint8_t>& buffer) {
    if (spare_buffers_.size() < kSpareBuffers) spare_buffers_.push_back(std::move(buffer));
    buffer = {};
}

SplicePipe ForwardingPools::take_pipe() {
    SplicePipe p = pipes_.take();
    ctx.pipe_descriptors = pipes_.descriptors();
    return p;
}

void ForwardingPools::give_pipe(SplicePipe& pipe, bool empty) {
    pipes_.give(pipe, empty);
    ctx.pipe_descriptors = pipes_.descriptors();
}

// --- the forwarder ----------------------------------------------------------------------------

StreamForwarder::StreamForwarder(tcp::socket socket, ForwardingPools& pools)
    : socket_(std::move(socket)), pools_(pools) {}

std::shared_ptr<StreamForwarder> StreamForwarder::live_sink() const {
    auto s = sink_.lock();
    return s && !s->closed_ ? s : nullptr;
}

void StreamForwarder::end(const std::string& reason) {
    if (closed_) return;
    if (on_end_)
        on_end_(reason);
    else
        close();
}

void StreamForwarder::close() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    socket_.close(ignored);
    // A write under way still uses the buffer or pipe; its completion gives them back.
    if (!writing_) {
        drop_pipe();
        held_ = 0;
        sent_ = 0;
        release_buffer();
    }
}

void StreamForwarder::detach() {
    sink_.reset();
    if (writing_ || held_ > 0) return;  // bytes read already wait for the next sink
    release_buffer();
    if (!waiting_read_) watch_unpaired();
}

void StreamForwarder::resume() {
    parked_ = false;
    // Bytes may already wait in the kernel: try at once rather than wait for a new wake-up.
    if (held_ > 0)
        try_forward();
    else
        on_readable();
}

void StreamForwarder::arm_read() {
    if (closed_ || waiting_read_ || held_ > 0 || writing_) return;
    waiting_read_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](asio::error_code ec) {
        self->waiting_read_ = false;
        if (self->closed_) return;
        if (ec) return self->end("read failed: " + ec.message());
        self->on_readable();
    });
}

void StreamForwarder::watch_unpaired() {
    if (closed_) return;
    asio::error_code error;
    switch (peek(socket_, error)) {
        case Peek::Nothing:
            return arm_read();
        case Peek::Closed:
            return end(error ? "read failed: " + error.message()
                             : std::string("closed by the peer"));
        case Peek::Data:
            // Nothing is read for a stream without a partner: its bytes stay in the kernel
            // until one arrives, and the owner watches for its peer closing meanwhile.
            parked_ = true;
            return;
    }
}

void StreamForwarder::on_readable() {
    if (closed_ || held_ > 0 || writing_) return;
    if (!live_sink()) return watch_unpaired();
    if (splice_turn()) return;
    if (buffer_.empty()) buffer_ = pools_.take_buffer();
    asio::error_code ec;
    asked_ = copy_read_limit();
    const std::size_t n = socket_.read_some(asio::buffer(buffer_.data(), asked_), ec);
    if (would_block(ec)) {
        release_buffer();
        return arm_read();
    }
    if (ec)
        return end(ec == asio::error::eof ? "closed by the peer" : "read failed: " + ec.message());
    if (pools_.splicing) incoming_.consume(buffer_.data(), n);
    held_ = n;
    sent_ = 0;
    try_forward();
}

void StreamForwarder::try_forward() {
    auto sink = live_sink();
    if (!sink || held_ == 0 || writing_) return;
    writing_ = true;
    last_progress_ = Clock::now();
    sink_queue_ = SIZE_MAX;
    if (pipe_.valid())
        splice_more(sink);
    else
        write_more(sink);
}

void StreamForwarder::write_more(const std::shared_ptr<StreamForwarder>& sink) {
    sink->socket_.async_write_some(
        asio::buffer(buffer_.data() + sent_, held_ - sent_),
        [self = shared_from_this(), sink](asio::error_code ec, std::size_t n) {
            self->written(sink, ec, n);
        });
}

void StreamForwarder::written(const std::shared_ptr<StreamForwarder>& sink,
                              const asio::error_code& ec, std::size_t n) {
    if (closed_) {
        writing_ = false;
        return;
    }
    if (ec) {
        writing_ = false;
        sink->end("write failed: " + ec.message());
        return;
    }
    count_sent(buffer_.data() + sent_, n, false);
    if (sent_ < held_) {
        if (sink->closed_) {
            writing_ = false;
            return;
        }
        return write_more(sink);
    }
    // A read that got all it asked for (a whole buffer, or one frame or header that the fast
    // path asked for alone) means more is probably waiting.
    turn_done(held_ == asked_);
}

void StreamForwarder::count_sent(const std::uint8_t* data, std::size_t n, bool spliced) {
    // A stall is measured from the last byte that moved, not from the start of the write.
    last_progress_ = Clock::now();
    sink_queue_ = SIZE_MAX;
    RelayContext& ctx = pools_.ctx;
    const std::uint64_t pictures_before = delivered_.pictures();
    if (spliced)
        delivered_.pass_body(n);
    else
        delivered_.consume(data, n);
    ctx.pictures_forwarded += delivered_.pictures() - pictures_before;
    sent_ += n;
    forwarded_ += n;
    ctx.bytes_forwarded += n;
    if (spliced) ctx.bytes_spliced += n;
}

void StreamForwarder::turn_done(bool more_waiting) {
    writing_ = false;
    held_ = 0;
    sent_ = 0;
    if (!more_waiting) {
        release_buffer();  // a short read means the sender went quiet
        arm_read();
    } else if (!waiting_read_) {
        // Read at once instead of a round trip through the reactor.
        on_readable();
    }
}

void StreamForwarder::release_buffer() {
    if (buffer_.empty() || held_ > 0) return;
    pools_.give_buffer(buffer_);
}

bool StreamForwarder::stalled(Clock::time_point now) {
    if (!writing_) return false;
#ifdef __linux__
    // The bytes the kernel still holds for the reader: when they shrink, the reader moves even
    // though no write of ours completed.
    if (auto sink = sink_.lock()) {
        int queued = 0;
        if (::ioctl(sink->socket_.native_handle(), TIOCOUTQ, &queued) == 0) {
            if (static_cast<std::size_t>(queued) < sink_queue_) last_progress_ = now;
            sink_queue_ = static_cast<std::size_t>(queued);
        }
    }
#endif
    return now - last_progress_ > seconds_of(pools_.ctx.opt.stall_timeout_s);
}

// --- copy-free turns --------------------------------------------------------------------------

std::size_t StreamForwarder::copy_read_limit() {
    const std::size_t whole = buffer_.size();
    if (!pools_.splicing || !incoming_.at_boundary()) return whole;
#ifdef __linux__
    // At a frame boundary: a long frame's header is read alone so that its body can be
    // spliced; a short frame is read alone too, so that the read cannot run into the body of
    // a long one behind it.
    std::uint8_t head[net::kRelayMaxHeaderSize];
    const ssize_t n = ::recv(socket_.native_handle(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return whole;
    const net::RelayHeaderRead read =
        net::read_relay_frame_header(protocol::ByteView(head, static_cast<std::size_t>(n)));
    if (read.status != net::RelayHeaderStatus::Complete) return whole;
    if (read.header.length >= kSpliceMinBody) return read.needed;
    return std::min(whole, read.needed + read.header.length);
#endif
    return whole;
}

void StreamForwarder::drop_pipe() {
    // Judged before anything resets held/sent: a pipe that may still hold bytes must never
    // carry another stream's.
    if (pipe_.valid()) pools_.give_pipe(pipe_, sent_ == held_);
}

bool StreamForwarder::splice_turn() {
    if (!pools_.splicing || incoming_.body_left() < kSpliceMinBody) return false;
    if (!pipe_.valid()) {
        pipe_ = pools_.take_pipe();
        // Out of descriptors for a pipe: this turn copies.
        if (!pipe_.valid()) return false;
    }
    const std::size_t want = std::min<std::size_t>(incoming_.body_left(), kSplicePipeBytes);
    held_ = 0;
    sent_ = 0;
    const int fd = socket_.native_handle();
    const SpliceStep in = splice_from_socket(fd, pipe_, want);
    switch (in.status) {
        case SpliceStatus::Moved: {
            // Fill the pipe while the socket has more, so that a turn moves what a pipe holds
            // (one call brings what one socket buffer segment holds). Whatever ended the filling
            // shows again at the next turn.
            std::size_t got = in.bytes;
            while (got < want) {
                const SpliceStep more = splice_from_socket(fd, pipe_, want - got);
                if (more.status != SpliceStatus::Moved) break;
                got += more.bytes;
            }
            incoming_.pass_body(got);
            held_ = got;
            try_forward();
            return true;
        }
        case SpliceStatus::WouldBlock:
            drop_pipe();
            arm_read();
            return true;
        case SpliceStatus::Closed:
            drop_pipe();
            end("closed by the peer");
            return true;
        case SpliceStatus::Failed:
            drop_pipe();
            end("read failed: " + errno_text(in.error));
            return true;
        case SpliceStatus::Unsupported:
            break;
    }
    // Nothing was taken from the socket: the buffered path serves this turn and every later one.
    drop_pipe();
    pools_.splicing = false;
    warn("copy-free forwarding is not available here (" + errno_text(in.error) +
         "); copying instead");
    return false;
}

void StreamForwarder::splice_more(const std::shared_ptr<StreamForwarder>& sink) {
    while (sent_ < held_) {
        const SpliceStep out =
            splice_to_socket(pipe_, sink->socket_.native_handle(), held_ - sent_);
        if (out.status == SpliceStatus::WouldBlock) {
            sink->socket_.async_wait(tcp::socket::wait_write,
                                     [self = shared_from_this(), sink](asio::error_code ec) {
                                         if (self->closed_ || sink->closed_ || ec) {
                                             self->splice_stopped();
                                             if (!self->closed_)
                                                 sink->end("write failed: " + ec.message());
                                             return;
                                         }
                                         self->splice_more(sink);
                                     });
            return;
        }
        if (out.status != SpliceStatus::Moved) {
            splice_stopped();
            sink->end("write failed: " + errno_text(out.error));
            return;
        }
        // Progress, counted as the buffered path counts it: by the bytes that left.
        count_sent(nullptr, out.bytes, true);
    }
    drop_pipe();
    writing_ = false;
    held_ = 0;
    sent_ = 0;
    // More is probably waiting: the next turn reads again, behind whatever else is ready.
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (!self->closed_ && !self->waiting_read_) self->on_readable();
    });
}

void StreamForwarder::splice_stopped() {
    // The bytes left in the pipe go nowhere: the pipe is closed with them.
    writing_ = false;
    drop_pipe();
    held_ = 0;
    sent_ = 0;
}

}  // namespace kelu::relay_server
