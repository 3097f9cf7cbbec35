// Copy-free forwarding of a paired stream. A frame header passes through the buffer like any
// other bytes, so the frame tracker reads it; a long frame body is then spliced from the sender's
// socket through a pipe into the partner's socket. A turn moves at most one pipe's worth and
// ends behind whatever else is ready on the loop, exactly as a buffered turn does, and a write
// that waits for room keeps `writing` set, so the stall rule applies unchanged.
#include <cstring>

#include "net/relay_frame.h"
#include "relay_log.h"
#include "video_pairing.h"

#ifdef __linux__
#include <sys/socket.h>
#endif

namespace kelu::relay_server {

namespace {

// Bodies shorter than this are copied: two splice calls cost more than copying a few pages.
constexpr std::uint32_t kSpliceMinBody = 16 * 1024;

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::size_t VideoPairing::copy_read_limit(VideoConn& c) {
    const std::size_t whole = c.buffer.size();
    if (!splicing_ || !c.incoming.at_boundary()) return whole;
#ifdef __linux__
    // At a frame boundary: a long frame's header is read alone so that its body can be
    // spliced; a short frame is read alone too, so that the read cannot run into the body of
    // a long one behind it.
    std::uint8_t head[net::kRelayMaxHeaderSize];
    const ssize_t n = ::recv(c.socket.native_handle(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return whole;
    const net::RelayHeaderRead read =
        net::read_relay_frame_header(protocol::ByteView(head, static_cast<std::size_t>(n)));
    if (read.status != net::RelayHeaderStatus::Complete) return whole;
    if (read.header.length >= kSpliceMinBody) return read.needed;
    return std::min(whole, read.needed + read.header.length);
#endif
    return whole;
}

void VideoPairing::drop_pipe(VideoConn& c) {
    if (!c.pipe.valid()) return;
    pipes_.give(c.pipe, c.sent == c.held);
    ctx_.pipe_descriptors = pipes_.descriptors();
}

bool VideoPairing::splice_turn(const std::shared_ptr<VideoConn>& c) {
    if (!splicing_ || c->incoming.body_left() < kSpliceMinBody) return false;
    if (!c->pipe.valid()) {
        c->pipe = pipes_.take();
        ctx_.pipe_descriptors = pipes_.descriptors();
        // Out of descriptors for a pipe: this turn copies.
        if (!c->pipe.valid()) return false;
    }
    const std::size_t want = std::min<std::size_t>(c->incoming.body_left(), kSplicePipeBytes);
    c->held = 0;
    c->sent = 0;
    const SpliceStep in = splice_from_socket(c->socket.native_handle(), c->pipe, want);
    switch (in.status) {
        case SpliceStatus::Moved: {
            // Fill the pipe while the socket has more, so that a turn moves what a pipe holds
            // (one call brings what one socket buffer segment holds). Whatever ended the filling
            // shows again at the next turn.
            std::size_t got = in.bytes;
            while (got < want) {
                const SpliceStep more =
                    splice_from_socket(c->socket.native_handle(), c->pipe, want - got);
                if (more.status != SpliceStatus::Moved) break;
                got += more.bytes;
            }
            c->incoming.pass_body(got);
            c->held = got;
            try_forward(c);
            return true;
        }
        case SpliceStatus::WouldBlock:
            drop_pipe(*c);
            arm_read(c);
            return true;
        case SpliceStatus::Closed:
            drop_pipe(*c);
            close_video(c, "closed by the peer");
            return true;
        case SpliceStatus::Failed:
            drop_pipe(*c);
            close_video(c, "read failed: " + errno_text(in.error));
            return true;
        case SpliceStatus::Unsupported:
            break;
    }
    // Nothing was taken from the socket: the buffered path serves this turn and every later one.
    drop_pipe(*c);
    splicing_ = false;
    warn("copy-free forwarding is not available here (" + errno_text(in.error) +
         "); copying instead");
    return false;
}

void VideoPairing::splice_more(const std::shared_ptr<VideoConn>& c,
                               const std::shared_ptr<VideoConn>& p) {
    while (c->sent < c->held) {
        const SpliceStep out =
            splice_to_socket(c->pipe, p->socket.native_handle(), c->held - c->sent);
        if (out.status == SpliceStatus::WouldBlock) {
            auto self = shared_from_this();
            p->socket.async_wait(tcp::socket::wait_write, [this, self, c, p](asio::error_code ec) {
                if (c->closed || p->closed || ec) {
                    c->writing = false;
                    drop_pipe(*c);
                    c->held = 0;
                    c->sent = 0;
                    if (!c->closed && !p->closed) close_video(p, "write failed: " + ec.message());
                    return;
                }
                splice_more(c, p);
            });
            return;
        }
        if (out.status != SpliceStatus::Moved) {
            c->writing = false;
            drop_pipe(*c);
            c->held = 0;
            c->sent = 0;
            close_video(p, "write failed: " + errno_text(out.error));
            return;
        }
        // Progress, counted as the buffered path counts it: by the bytes that left.
        c->last_progress = Clock::now();
        c->partner_queue = SIZE_MAX;
        const std::uint64_t pictures_before = c->delivered.pictures();
        c->delivered.pass_body(out.bytes);
        ctx_.pictures_forwarded += c->delivered.pictures() - pictures_before;
        c->sent += out.bytes;
        ctx_.bytes_forwarded += out.bytes;
        ctx_.bytes_spliced += out.bytes;
        if (auto s = sessions_.find(c->session_id); s != sessions_.end())
            s->second.bytes += out.bytes;
    }
    splice_done(c);
}

void VideoPairing::splice_done(const std::shared_ptr<VideoConn>& c) {
    c->writing = false;
    drop_pipe(*c);
    c->held = 0;
    c->sent = 0;
    // More is probably waiting: the next turn reads again, behind whatever else is ready.
    auto self = shared_from_this();
    asio::post(c->socket.get_executor(), [this, self, c] {
        if (!c->closed && !c->waiting_read) on_readable(c);
    });
}

}  // namespace kelu::relay_server
