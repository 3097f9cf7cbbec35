#include "video_pairing.h"

#include "relay_log.h"

#ifdef __linux__
#include <poll.h>
#include <sys/ioctl.h>
#endif

namespace kelu::relay_server {

namespace {

// The survivor of a pair may wait for a new partner only when both streams stand at a frame
// boundary and no write is under way; otherwise the newcomer would start mid-frame.
bool can_switch_partner(const VideoConn& leaving, const VideoConn& staying) {
    return !leaving.writing && !staying.writing && leaving.delivered.at_boundary() &&
           staying.delivered.at_boundary();
}

enum class Peek { Data, Nothing, Closed };

// Looks at the next byte without taking it.
Peek peek(tcp::socket& s, asio::error_code& error) {
    std::uint8_t b = 0;
    asio::error_code ec;
    const std::size_t n = s.receive(asio::buffer(&b, 1), tcp::socket::message_peek, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return Peek::Nothing;
    if (ec == asio::error::eof || (!ec && n == 0)) return Peek::Closed;
    if (ec) {
        error = ec;
        return Peek::Closed;
    }
    return Peek::Data;
}

}  // namespace

VideoPairing::VideoPairing(asio::io_context& io, RelayContext& ctx)
    : ctx_(ctx),
      acceptor_(io),
      accept_retry_(io),
      pipes_(kSplicePipeBytes),
      splicing_(ctx.opt.forwarding == Forwarding::Fast && splice_supported()),
      waiting_per_address_(ctx.opt.max_unregistered_per_address) {}

bool VideoPairing::open(const tcp::endpoint& at, std::string& error) {
    return open_listener(acceptor_, at, error);
}

void VideoPairing::start() { accept(); }

void VideoPairing::stop() {
    asio::error_code ec;
    acceptor_.close(ec);
    accept_retry_.cancel();
    for (auto& [id, c] : video_) {
        c->closed = true;
        c->socket.close(ec);
        drop_pipe(*c);
    }
    video_.clear();
    unregistered_.clear();
    sessions_.clear();
    registrations_.clear();
    ctx_.video_open = 0;
}

std::size_t VideoPairing::paired_sessions() const {
    std::size_t n = 0;
    for (const auto& [id, s] : sessions_)
        if (s.host && s.client) ++n;
    return n;
}

void VideoPairing::accept() {
    auto self = shared_from_this();
    acceptor_.async_accept([this, self](asio::error_code ec, tcp::socket s) {
        if (ctx_.stopped || ec == asio::error::operation_aborted) return;
        if (ec) {
            return accept_again_later(ctx_, accept_retry_, accept_fail_log_, "video", ec,
                                      [this, self] { accept(); });
        }
        const tcp::endpoint remote = s.remote_endpoint(ec);
        const auto reg = ec ? registrations_.end() : registrations_.find(remote);
        const char* refusal = nullptr;
        if (ec)
            refusal = "no peer address";
        else if (video_.size() >= ctx_.opt.max_video_connections)
            refusal = "too many video connections";
        else if (!ctx_.descriptors_left())
            refusal = "descriptor reserve reached";
        else if (reg == registrations_.end() && !waiting_per_address_.take(remote.address()))
            refusal = "too many unregistered video connections from one address";
        if (refusal) {
            refuse_accepted(ctx_, s, refusal, ec ? nullptr : &remote);
            return accept();
        }
        auto c = std::make_shared<VideoConn>(std::move(s));
        c->id = next_id_++;
        c->remote = remote;
        c->socket.set_option(tcp::no_delay(true), ec);
        c->socket.non_blocking(true, ec);
        video_[c->id] = c;
        ++ctx_.video_open;
        if (reg != registrations_.end()) {
            const Registration r = reg->second;
            registrations_.erase(reg);
            waiting_per_address_.give(remote.address());
            attach_registration(c, r);
        } else {
            c->state = VideoConn::State::AwaitRegistration;
            c->deadline = Clock::now() + seconds_of(ctx_.opt.pending_timeout_s);
            // A second connection from the same endpoint cannot exist, but be safe.
            if (auto old = unregistered_.find(c->remote); old != unregistered_.end()) {
                auto prev = old->second;
                close_video(prev, "superseded");
            }
            unregistered_[c->remote] = c;
            watch_unregistered(c);
        }
        accept();
    });
}

void VideoPairing::watch_unregistered(const std::shared_ptr<VideoConn>& c) {
    // Nothing may arrive before the registration; a connection that closes is let go at once
    // instead of holding its descriptor until its deadline.
    auto self = shared_from_this();
    c->socket.async_wait(tcp::socket::wait_read, [this, self, c](asio::error_code ec) {
        if (c->closed || c->state != VideoConn::State::AwaitRegistration) return;
        if (ec) return close_video(c, "failed: " + ec.message());
        asio::error_code error;
        switch (peek(c->socket, error)) {
            case Peek::Nothing:
                return watch_unregistered(c);
            case Peek::Closed:
                return close_video(c, error ? "failed: " + error.message()
                                            : std::string("closed before registering"));
            case Peek::Data:
                return close_video(c, "sent bytes before registering");
        }
    });
}

std::string VideoPairing::expect(const tcp::endpoint& key, Registration r) {
    if (auto u = unregistered_.find(key); u != unregistered_.end()) {
        auto conn = u->second;
        unregistered_.erase(u);
        waiting_per_address_.give(key.address());
        attach_registration(conn, r);
        return {};
    }
    if (auto it = registrations_.find(key); it != registrations_.end()) {
        it->second = std::move(r);
        return {};
    }
    if (registrations_.size() >= ctx_.opt.max_registrations) return "busy";
    if (!waiting_per_address_.take(key.address())) return "busy";
    registrations_[key] = std::move(r);
    return {};
}

void VideoPairing::attach_registration(const std::shared_ptr<VideoConn>& c, const Registration& r) {
    asio::error_code ig;
    c->socket.cancel(ig);  // the watch for an early close ends here
    c->state = VideoConn::State::AwaitRole;
    c->session_id = r.session_id;
    c->role = r.role;
    c->deadline = Clock::now() + seconds_of(ctx_.opt.pending_timeout_s);
    auto self = shared_from_this();
    asio::async_read(c->socket, asio::buffer(&c->role_byte, 1),
                     [this, self, c](asio::error_code ec, std::size_t) {
                         if (c->closed) return;
                         if (ec) return close_video(c, "closed before its role byte");
                         if (parse_role_byte(c->role_byte) != c->role)
                             return close_video(c, "role byte does not match its registration");
                         join_session(c);
                     });
}

std::shared_ptr<VideoConn> VideoPairing::partner_of(const VideoConn& c) {
    if (c.state != VideoConn::State::Registered) return nullptr;
    auto s = sessions_.find(c.session_id);
    if (s == sessions_.end()) return nullptr;
    return s->second.other(c.role);
}

void VideoPairing::join_session(const std::shared_ptr<VideoConn>& c) {
    c->state = VideoConn::State::Registered;
    c->deadline = Clock::now() + seconds_of(ctx_.opt.unpaired_timeout_s);
    Session& s = sessions_[c->session_id];
    std::shared_ptr<VideoConn> old = s.slot(c->role);
    std::shared_ptr<VideoConn> partner = s.other(c->role);
    s.slot(c->role) = c;
    const std::string what = std::string(role_text(c->role)) + " of session " + c->session_id;
    if (old) {
        info("video " + what + " from " + endpoint_text(c->remote) + " replaces " +
             endpoint_text(old->remote));
        // `old` no longer owns its slot, so closing it leaves the session to the newcomer.
        const bool keep = partner && can_switch_partner(*old, *partner);
        close_video(old, "replaced by a newer connection");
        if (partner && !keep) {
            // The newcomer is fresh and stays, waiting for the partner's side to reconnect.
            close_video(partner, "its partner was replaced mid-stream; the side reconnects", false);
            partner.reset();
        }
    } else {
        info("video " + what + " from " + endpoint_text(c->remote) + " registered");
    }
    if (partner && !partner->closed) info("session " + c->session_id + " paired");
    resume(c);
    if (partner && !partner->closed) resume(partner);
}

void VideoPairing::resume(const std::shared_ptr<VideoConn>& c) {
    c->parked = false;
    // Bytes may already wait in the kernel: try at once rather than wait for a new wake-up.
    if (c->held > 0)
        try_forward(c);
    else
        on_readable(c);
}

void VideoPairing::arm_read(const std::shared_ptr<VideoConn>& c) {
    if (c->closed || c->waiting_read || c->held > 0 || c->writing) return;
    c->waiting_read = true;
    auto self = shared_from_this();
    c->socket.async_wait(tcp::socket::wait_read, [this, self, c](asio::error_code ec) {
        c->waiting_read = false;
        if (c->closed) return;
        if (ec) return close_video(c, "read failed: " + ec.message());
        on_readable(c);
    });
}

void VideoPairing::watch_unpaired(const std::shared_ptr<VideoConn>& c) {
    asio::error_code error;
    switch (peek(c->socket, error)) {
        case Peek::Nothing:
            return arm_read(c);
        case Peek::Closed:
            return close_video(
                c, error ? "read failed: " + error.message() : std::string("closed by the peer"));
        case Peek::Data:
            // Nothing is read for a stream without a partner: its bytes stay in the kernel
            // until one arrives, and the sweep watches for its peer closing meanwhile.
            c->parked = true;
            return;
    }
}

void VideoPairing::on_readable(const std::shared_ptr<VideoConn>& c) {
    if (c->closed || c->held > 0 || c->writing) return;
    if (!partner_of(*c)) return watch_unpaired(c);
    if (splice_turn(c)) return;
    if (c->buffer.empty()) {
        if (!spare_buffers_.empty()) {
            c->buffer = std::move(spare_buffers_.back());
            spare_buffers_.pop_back();
        } else {
            c->buffer.resize(ctx_.opt.forward_buffer_bytes);
        }
    }
    asio::error_code ec;
    c->asked = copy_read_limit(*c);
    const std::size_t n = c->socket.read_some(asio::buffer(c->buffer.data(), c->asked), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        release_buffer(*c);
        return arm_read(c);
    }
    if (ec)
        return close_video(
            c, ec == asio::error::eof ? "closed by the peer" : "read failed: " + ec.message());
    if (splicing_) c->incoming.consume(c->buffer.data(), n);
    c->held = n;
    c->sent = 0;
    try_forward(c);
}

void VideoPairing::try_forward(const std::shared_ptr<VideoConn>& c) {
    auto p = partner_of(*c);
    if (!p || p->closed || c->held == 0 || c->writing) return;
    c->writing = true;
    c->last_progress = Clock::now();
    c->partner_queue = SIZE_MAX;
    if (c->pipe.valid())
        splice_more(c, p);
    else
        write_more(c, p);
}

void VideoPairing::write_more(const std::shared_ptr<VideoConn>& c,
                              const std::shared_ptr<VideoConn>& p) {
    auto self = shared_from_this();
    p->socket.async_write_some(
        asio::buffer(c->buffer.data() + c->sent, c->held - c->sent),
        [this, self, c, p](asio::error_code ec, std::size_t n) {
            if (c->closed) {
                c->writing = false;
                return;
            }
            if (ec) {
                c->writing = false;
                if (!p->closed) close_video(p, "write failed: " + ec.message());
                return;
            }
            // A stall is measured from the last byte that moved, not from the start of the
            // buffered write: a slow reader that keeps reading is not cut off.
            c->last_progress = Clock::now();
            c->partner_queue = SIZE_MAX;
            const std::uint64_t pictures_before = c->delivered.pictures();
            c->delivered.consume(c->buffer.data() + c->sent, n);
            ctx_.pictures_forwarded += c->delivered.pictures() - pictures_before;
            c->sent += n;
            ctx_.bytes_forwarded += n;
            if (auto s = sessions_.find(c->session_id); s != sessions_.end()) s->second.bytes += n;
            if (c->sent < c->held) {
                if (p->closed) {
                    c->writing = false;
                    return;
                }
                return write_more(c, p);
            }
            c->writing = false;
            // A read that got all it asked for (a whole buffer, or one frame or header that the
            // fast path asked for alone) means more is probably waiting.
            const bool busy = c->held == c->asked;
            c->held = 0;
            c->sent = 0;
            if (!busy) {
                release_buffer(*c);  // a short read means the sender went quiet
                arm_read(c);
            } else if (!c->waiting_read) {
                // A full buffer means more is probably waiting: read at once instead of a
                // round trip through the reactor.
                on_readable(c);
            }
        });
}

void VideoPairing::release_buffer(VideoConn& c) {
    if (c.buffer.empty() || c.held > 0) return;
    if (spare_buffers_.size() < 64) spare_buffers_.push_back(std::move(c.buffer));
    c.buffer = {};
}

void VideoPairing::close_video(const std::shared_ptr<VideoConn>& c, const std::string& reason,
                               bool cascade) {
    if (c->closed) return;
    c->closed = true;
    asio::error_code ig;
    c->socket.close(ig);
    video_.erase(c->id);
    if (ctx_.video_open > 0) --ctx_.video_open;
    c->held = 0;
    if (!c->writing) {
        release_buffer(*c);
        drop_pipe(*c);
    }

    if (c->state == VideoConn::State::AwaitRegistration) {
        if (auto u = unregistered_.find(c->remote); u != unregistered_.end() && u->second == c) {
            unregistered_.erase(u);
            waiting_per_address_.give(c->remote.address());
        }
        if (early_close_log_.next())
            info("video connection from " + endpoint_text(c->remote) + " closed: " + reason);
        return;
    }
    const std::string what = std::string(role_text(c->role)) + " of session " + c->session_id;
    info("video " + what + " from " + endpoint_text(c->remote) + " closed: " + reason);
    if (c->state != VideoConn::State::Registered) return;

    auto s = sessions_.find(c->session_id);
    if (s == sessions_.end() || s->second.slot(c->role) != c) return;
    s->second.slot(c->role).reset();
    std::shared_ptr<VideoConn> partner = s->second.other(c->role);
    if (!partner) {
        info("session " + c->session_id + " ended (" + std::to_string(s->second.bytes) +
             " bytes forwarded)");
        sessions_.erase(s);
        return;
    }
    if (cascade && !can_switch_partner(*c, *partner)) {
        close_video(partner, "its partner left mid-stream; the side reconnects");
    } else {
        partner->deadline = Clock::now() + seconds_of(ctx_.opt.unpaired_timeout_s);
        info("session " + c->session_id + " unpaired");
        // From now on it waits without reading; whatever it sends stays in the kernel.
        if (!partner->writing && partner->held == 0) {
            release_buffer(*partner);
            if (!partner->waiting_read) watch_unpaired(partner);
        }
    }
}

bool VideoPairing::stalled(VideoConn& c, const VideoConn& partner, Clock::time_point now) {
#ifdef __linux__
    // The bytes the kernel still holds for the reader: when they shrink, the reader moves even
    // though no write of ours completed (a large socket buffer drains in big steps).
    int queued = 0;
    if (::ioctl(const_cast<VideoConn&>(partner).socket.native_handle(), TIOCOUTQ, &queued) == 0) {
        if (static_cast<std::size_t>(queued) < c.partner_queue) c.last_progress = now;
        c.partner_queue = static_cast<std::size_t>(queued);
    }
#else
    (void)partner;
#endif
    return now - c.last_progress > seconds_of(ctx_.opt.stall_timeout_s);
}

void VideoPairing::check_parked(
    std::vector<std::pair<std::shared_ptr<VideoConn>, const char*>>& doomed) {
#ifdef __linux__
    std::vector<std::shared_ptr<VideoConn>> parked;
    std::vector<pollfd> fds;
    for (auto& [id, c] : video_) {
        if (!c->parked || c->closed) continue;
        parked.push_back(c);
        fds.push_back(pollfd{c->socket.native_handle(), POLLRDHUP, 0});
    }
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
            doomed.emplace_back(parked[i], "closed by the peer");
#else
    (void)doomed;  // the unpaired time-out covers a stream whose peer left
#endif
}

void VideoPairing::sweep(Clock::time_point now) {
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        if (now > it->second.expires) {
            if (early_close_log_.next())
                info("registration " + std::string(role_text(it->second.role)) + " for session " +
                     it->second.session_id + " from " + endpoint_text(it->first) +
                     " expired unused");
            waiting_per_address_.give(it->first.address());
            it = registrations_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<std::pair<std::shared_ptr<VideoConn>, const char*>> doomed;
    for (auto& [id, c] : video_) {
        switch (c->state) {
            case VideoConn::State::AwaitRegistration:
                if (now > c->deadline) doomed.emplace_back(c, "never registered");
                break;
            case VideoConn::State::AwaitRole:
                if (now > c->deadline) doomed.emplace_back(c, "no role byte");
                break;
            case VideoConn::State::Registered: {
                auto p = partner_of(*c);
                if (c->writing && p) {
                    if (stalled(*c, *p, now)) doomed.emplace_back(p, "stopped reading");
                } else if (now > c->deadline && !p) {
                    doomed.emplace_back(c, "no partner arrived");
                }
                break;
            }
        }
    }
    check_parked(doomed);
    for (auto& [c, why] : doomed) close_video(c, why);
}

}  // namespace kelu::relay_server
