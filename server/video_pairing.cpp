#include "video_pairing.h"

#include "relay_log.h"

#ifdef __linux__
#include <poll.h>
#endif

namespace kelu::relay_server {

namespace {

// The survivor of a pair may wait for a new partner only when both streams stand at a frame
// boundary and no write is under way; otherwise the newcomer would start mid-frame.
bool can_switch_partner(const VideoConn& leaving, const VideoConn& staying) {
    // Each stream answers for its own direction only, so both are asked: one may be idle while the
    // other is halfway through a frame.
    return leaving.stream->at_frame_boundary() && staying.stream->at_frame_boundary();
}

}  // namespace

VideoPairing::VideoPairing(asio::io_context& io, RelayContext& ctx, protocol::StreamPurpose purpose)
    : ctx_(ctx),
      purpose_(purpose),
      acceptor_(io),
      accept_retry_(io),
      pools_(ctx),
      waiting_per_address_(ctx.opt.max_unregistered_per_address) {}

bool VideoPairing::open(const tcp::endpoint& at, std::string& error) {
    return open_listener(acceptor_, at, error);
}

// The object must already be owned by a shared_ptr, because accept() calls shared_from_this().
void VideoPairing::start() { accept(); }

void VideoPairing::stop() {
    asio::error_code ec;
    acceptor_.close(ec);
    accept_retry_.cancel();
    // Closes the streams directly: close_video() erases from `video_`, which would invalidate this
    // loop, and would also judge partners that are going away anyway.
    for (auto& [id, c] : video_) c->stream->close();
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
        // A failed endpoint lookup counts as no registration; `refusal` is then set before `reg`
        // is used.
        const auto reg = ec ? registrations_.end() : registrations_.find(remote);
        const char* refusal = nullptr;
        // The quota check stands last because take() claims a slot: a refusal for another reason
        // must not leave one claimed. A connection whose registration is already here claims none,
        // since the registration holds one.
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
        auto c =
            std::make_shared<VideoConn>(std::make_shared<StreamForwarder>(std::move(s), pools_));
        c->id = next_id_++;
        c->remote = remote;
        c->socket().set_option(tcp::no_delay(true), ec);
        c->socket().non_blocking(true, ec);
        // The forwarder's failures close the connection the way every other end does.
        c->stream->on_end([pairing = weak_from_this(),
                           w = std::weak_ptr<VideoConn>(c)](const std::string& reason) {
            // Both are captured weakly: the connection owns the stream and the stream owns this
            // handler, so a strong capture would be a cycle that never frees them. The locked
            // pointers keep both alive while close_video() runs.
            auto me = pairing.lock();
            auto conn = w.lock();
            if (me && conn) me->close_video(conn, reason);
        });
        video_[c->id] = c;
        ++ctx_.video_open;
        if (reg != registrations_.end()) {
            // Copied out first, because erasing the entry ends the life of what `reg` points to.
            const Registration r = reg->second;
            registrations_.erase(reg);
            waiting_per_address_.give(remote.address());
            attach_registration(c, r);
        } else {
            c->state = VideoConn::State::AwaitRegistration;
            c->deadline = Clock::now() + seconds_of(ctx_.opt.pending_timeout_s);
            // A second connection from the same endpoint cannot exist, but be safe.
            if (auto old = unregistered_.find(c->remote); old != unregistered_.end()) {
                // An own pointer is needed: close_video() erases the map entry, and a reference
                // into it would dangle. The older connection's slot is given back there, while the
                // newcomer keeps the one it took above.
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
    // The wait only reports readiness and takes no bytes. Its handler holds `c`, and it checks the
    // state first because a registration may have arrived between the wake-up and this call.
    c->socket().async_wait(tcp::socket::wait_read, [this, self, c](asio::error_code ec) {
        if (c->closed() || c->state != VideoConn::State::AwaitRegistration) return;
        if (ec) return close_video(c, "failed: " + ec.message());
        asio::error_code error;
        switch (peek(c->socket(), error)) {
            case Peek::Nothing:
                // A wake-up with nothing to read is no verdict, so the watch is set again.
                return watch_unregistered(c);
            case Peek::Closed:
                return close_video(c, error ? "failed: " + error.message()
                                            : std::string("closed before registering"));
            case Peek::Data:
                return close_video(c, "sent bytes before registering");
        }
    });
}

// Each entry in `registrations_` or `unregistered_` stands for one claimed slot of its address. A
// match removes the entry and gives the slot back, so with a limit of 2, an address can have two
// unmatched entries at a time, however many matched streams it has.
std::string VideoPairing::expect(const tcp::endpoint& key, Registration r) {
    if (auto u = unregistered_.find(key); u != unregistered_.end()) {
        auto conn = u->second;
        unregistered_.erase(u);
        waiting_per_address_.give(key.address());
        attach_registration(conn, r);
        return {};
    }
    if (auto it = registrations_.find(key); it != registrations_.end()) {
        // A repeated registration for the same endpoint overwrites the earlier one and goes on
        // using its slot, so neither limit is checked again.
        it->second = std::move(r);
        return {};
    }
    if (registrations_.size() >= ctx_.opt.max_registrations) return "busy";
    // Claimed only after the size check has passed, so a "busy" answer leaves the quota as it was.
    if (!waiting_per_address_.take(key.address())) return "busy";
    registrations_[key] = std::move(r);
    return {};
}

void VideoPairing::attach_registration(const std::shared_ptr<VideoConn>& c, const Registration& r) {
    asio::error_code ig;
    c->socket().cancel(ig);  // the watch for an early close ends here
    // Leaving AwaitRegistration also disarms a watch handler that was already queued when cancel()
    // ran: it sees the new state and returns.
    c->state = VideoConn::State::AwaitRole;
    c->session_id = r.session_id;
    c->role = r.role;
    c->ticket = r.ticket;
    c->deadline = Clock::now() + seconds_of(ctx_.opt.pending_timeout_s);
    auto self = shared_from_this();
    // Exactly one byte is read, so stream data sent right behind it stays in the kernel for the
    // forwarder. The byte lives in the connection, which the handler keeps alive until the read is
    // done.
    asio::async_read(c->socket(), asio::buffer(&c->role_byte, 1),
                     [this, self, c](asio::error_code ec, std::size_t) {
                         if (c->closed()) return;
                         if (ec) return close_video(c, "closed before its role byte");
                         if (protocol::read_stream_role_byte(c->role_byte) != c->role)
                             return close_video(c, "role byte does not match its registration");
                         join_session(c);
                     });
}

std::shared_ptr<VideoConn> VideoPairing::partner_of(const VideoConn& c) {
    // Before Registered, the connection may carry a session id without holding a slot there;
    // looking further would name a partner it is not paired with.
    if (c.state != VideoConn::State::Registered) return nullptr;
    auto s = sessions_.find(c.session_id);
    if (s == sessions_.end()) return nullptr;
    return s->second.other(c.role);
}

void VideoPairing::join_session(const std::shared_ptr<VideoConn>& c) {
    c->state = VideoConn::State::Registered;
    c->deadline = Clock::now() + seconds_of(ctx_.opt.unpaired_timeout_s);
    // Streams pair only when they present the same ticket (older peers: none on both sides).
    if (auto found = sessions_.find(c->session_id); found != sessions_.end()) {
        const Session& known = found->second;
        if (c->role == StreamRole::Client && known.host && known.host->ticket != c->ticket) {
            ctx_.refusals.count("video connection with another ticket than the host's");
            return close_video(c, "its ticket is not the host's");
        }
        if (c->role == StreamRole::Host && known.client && known.client->ticket != c->ticket) {
            // A resumed session brings a new ticket: the client's side reconnects with it.
            const std::shared_ptr<VideoConn> stale = known.client;
            close_video(stale, "the host's stream came with another ticket", false);
        }
    }
    Session& s = sessions_[c->session_id];
    std::shared_ptr<VideoConn> old = s.slot(c->role);
    std::shared_ptr<VideoConn> partner = s.other(c->role);
    s.slot(c->role) = c;
    const std::string what = named(*c);
    if (old) {
        info(what + " from " + endpoint_text(c->remote) + " replaces " +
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
        info(what + " from " + endpoint_text(c->remote) + " registered");
    }
    if (partner && !partner->closed()) {
        info("session " + c->session_id + " paired");
        c->stream->attach(partner->stream);
        partner->stream->attach(c->stream);
    }
    c->stream->resume();
    if (partner && !partner->closed()) partner->stream->resume();
}

void VideoPairing::close_video(const std::shared_ptr<VideoConn>& c, const std::string& reason,
                               bool cascade) {
    if (c->closed()) return;
    c->stream->close();
    video_.erase(c->id);
    if (ctx_.video_open > 0) --ctx_.video_open;

    if (c->state == VideoConn::State::AwaitRegistration) {
        if (auto u = unregistered_.find(c->remote); u != unregistered_.end() && u->second == c) {
            unregistered_.erase(u);
            waiting_per_address_.give(c->remote.address());
        }
        if (early_close_log_.next())
            info(std::string(kind()) + " connection from " + endpoint_text(c->remote) +
                 " closed: " + reason);
        return;
    }
    info(named(*c) + " from " + endpoint_text(c->remote) + " closed: " + reason);
    if (c->state != VideoConn::State::Registered) return;

    auto s = sessions_.find(c->session_id);
    if (s == sessions_.end()) return;
    s->second.bytes += c->stream->bytes_forwarded();
    if (s->second.slot(c->role) != c) return;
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
        partner->stream->detach();
    }
}

void VideoPairing::check_parked(
    std::vector<std::pair<std::shared_ptr<VideoConn>, const char*>>& doomed) {
#ifdef __linux__
    std::vector<std::shared_ptr<VideoConn>> parked;
    std::vector<pollfd> fds;
    for (auto& [id, c] : video_) {
        if (!c->stream->parked() || c->closed()) continue;
        parked.push_back(c);
        // A parked stream is not read, so unread bytes would hide the end behind them; POLLRDHUP
        // reports the peer's close regardless. Entry i here belongs to parked[i].
        fds.push_back(pollfd{c->socket().native_handle(), POLLRDHUP, 0});
    }
    // The zero time-out makes this a snapshot that does not hold up the loop.
    if (fds.empty() || ::poll(fds.data(), fds.size(), 0) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
            doomed.emplace_back(parked[i], "closed by the peer");
#else
    (void)doomed;  // the unpaired time-out covers a stream whose peer left
#endif
}

const char* VideoPairing::kind() const {
    return purpose_ == protocol::StreamPurpose::File ? "file" : "video";
}

std::string VideoPairing::named(const VideoConn& c) const {
    return std::string(kind()) + " " + std::string(protocol::stream_role_text(c.role, purpose_)) +
           " of session " + c.session_id;
}

void VideoPairing::sweep(Clock::time_point now) {
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        if (now > it->second.expires) {
            if (early_close_log_.next())
                info("registration " +
                     std::string(protocol::stream_role_text(it->second.role, purpose_)) +
                     " for session " + it->second.session_id + " from " + endpoint_text(it->first) +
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
                if (p) {
                    if (c->stream->stalled(now)) doomed.emplace_back(p, "stopped reading");
                } else if (now > c->deadline) {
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
