/*
 * Takes short TCP connections, reads one newline-ended line from each, checks it against the
 * sessions the router knows, and writes a single reply before closing. A connection moves from
 * accept() to read(), then through handle_register() to answer() and close(). Pending handlers
 * hold shared pointers to both this object and the connection, so the `closed` flag is how a late
 * handler learns that stop(), sweep() or close() got there first. open() has to succeed before
 * start(), and sweep() must be called repeatedly for deadlines to take effect.
 */
#include "signaling.h"

#include <vector>

#include "relay_log.h"

namespace kelu::relay_server {

Signaling::Signaling(asio::io_context& io, RelayContext& ctx, DatagramRouter& router,
                     VideoPairing& pairing, VideoPairing& files)
    : ctx_(ctx),
      router_(router),
      pairing_(pairing),
      files_(files),
      acceptor_(io),
      accept_retry_(io),
      per_address_(ctx.opt.max_signaling_per_address) {}

bool Signaling::open(const tcp::endpoint& at, std::string& error) {
    return open_listener(acceptor_, at, error);
}

void Signaling::start() { accept(); }

void Signaling::stop() {
    asio::error_code ec;
    acceptor_.close(ec);
    accept_retry_.cancel();
    for (auto& [id, c] : connections_) {
        // Set before the socket closes: the aborted read or write handler still runs later and
        // must return at its `closed` check.
        c->closed = true;
        c->socket.close(ec);
    }
    connections_.clear();
    ctx_.signaling_open = 0;
}

void Signaling::accept() {
    auto self = shared_from_this();
    acceptor_.async_accept([this, self](asio::error_code ec, tcp::socket s) {
        // Closing the acceptor in stop() completes the pending accept with operation_aborted,
        // which ends the loop here.
        if (ctx_.stopped || ec == asio::error::operation_aborted) return;
        if (ec) {
            return accept_again_later(ctx_, accept_retry_, accept_fail_log_, "signaling", ec,
                                      [this, self] { accept(); });
        }
        // This can fail when the peer has already gone; `ec` is then set again and decides the
        // first refusal below.
        const tcp::endpoint remote = s.remote_endpoint(ec);
        const char* refusal = nullptr;
        // The quota comes last because take() reserves a slot that only close() gives back; a
        // connection refused by an earlier test has reserved nothing.
        if (ec)
            refusal = "no peer address";
        else if (connections_.size() >= ctx_.opt.max_signaling_connections)
            refusal = "too many signaling connections";
        else if (!ctx_.descriptors_left())
            refusal = "descriptor reserve reached";
        else if (!per_address_.take(remote.address()))
            refusal = "too many signaling connections from one address";
        if (refusal) {
            refuse_accepted(ctx_, s, refusal, ec ? nullptr : &remote);
            return accept();
        }
        auto c = std::make_shared<SignalConn>(std::move(s));
        c->id = next_id_++;
        c->remote = remote;
        // Fixed at accept and not extended by later reads, so sending a line byte by byte gains no
        // time.
        c->deadline = Clock::now() + seconds_of(ctx_.opt.pending_timeout_s);
        connections_[c->id] = c;
        ++ctx_.signaling_open;
        read(c);
        accept();
    });
}

void Signaling::read(const std::shared_ptr<SignalConn>& c) {
    auto self = shared_from_this();
    // Never zero: another read starts only while length is at most kMaxRegisterLine, and the array
    // is two bytes larger.
    const std::size_t room = c->line.size() - c->length;
    c->socket.async_read_some(
        asio::buffer(c->line.data() + c->length, room),
        [this, self, c](asio::error_code ec, std::size_t n) {
            if (c->closed) return;
            if (ec) return close(c);
            const std::size_t old = c->length;
            c->length += n;
            const std::string_view got(c->line.data(), c->length);
            // Earlier bytes held no newline, so the search starts at the new ones. After "ABC",
            // receiving "DE\n" gives old = 3 and nl = 5, and the line is the first five bytes.
            // Anything behind the newline is ignored.
            const std::size_t nl = got.find('\n', old);
            if (nl != std::string_view::npos)
                return answer(c, handle_register(*c, got.substr(0, nl)));
            // Tested after the newline search, so a line of exactly kMaxRegisterLine bytes passes
            // although its newline makes length one more.
            if (c->length > kMaxRegisterLine) {
                ctx_.refusals.count("registration line too long");
                if (ctx_.refuse_log.next())
                    warn("signaling from " + endpoint_text(c->remote) + ": line too long");
                return answer(c, "ERROR line too long\n");
            }
            read(c);
        });
}

void Signaling::answer(const std::shared_ptr<SignalConn>& c, std::string reply) {
    c->answered = true;
    // The write only refers to the text, so it must live in the connection until the handler runs.
    c->reply = std::move(reply);
    auto self = shared_from_this();
    asio::async_write(c->socket, asio::buffer(c->reply),
                      [this, self, c](asio::error_code, std::size_t) {
                          // The write's own error is not looked at: sent or not, the connection
                          // ends here.
                          if (c->closed) return;
                          asio::error_code ig;
                          c->socket.shutdown(tcp::socket::shutdown_both, ig);
                          close(c);
                      });
}

void Signaling::close(const std::shared_ptr<SignalConn>& c) {
    if (c->closed) return;
    c->closed = true;
    asio::error_code ig;
    c->socket.close(ig);
    // Slot and counter are released only by the call that really removes the entry, so neither is
    // given back twice.
    if (connections_.erase(c->id) > 0) {
        per_address_.give(c->remote.address());
        if (ctx_.signaling_open > 0) --ctx_.signaling_open;
    }
}

std::string Signaling::handle_register(const SignalConn& c, std::string_view line) {
    const std::string from = endpoint_text(c.remote);
    const auto req = parse_register_line(line);
    if (!req) {
        ctx_.refusals.count("malformed registration");
        if (ctx_.refuse_log.next())
            warn("signaling from " + from + ": malformed registration line");
        return "ERROR malformed registration\n";
    }
    const std::string what = std::string(protocol::stream_role_text(req->role, req->purpose)) +
                             " for session " + req->session_id;
    // Every refusal for who may register reads the same to the asker, so that the answers tell
    // nobody which IDs are online; the log keeps the reason.
    const auto refuse = [&](const std::string& reason,
                            std::string_view reply = kRegistrationRefused) {
        ctx_.refusals.count("registration " + reason);
        // The counter above sees each refusal, while the log line is subject to the throttle.
        if (ctx_.refuse_log.next())
            warn("registration " + what + " from " + from + " refused: " + reason);
        return std::string(reply);
    };
    const HostEntry* h = router_.host(req->session_id);
    if (!h) return refuse("unknown session");
    const asio::ip::address address = plain_address(c.remote.address());
    // The host side must come from the announcing host, the client side from the client this
    // host accepted, with the ticket the host's own registration presented: nobody else can
    // attach to a session's stream.
    if (req->role == StreamRole::Host) {
        // Only addresses are compared, since this TCP connection has a source port of its own.
        if (plain_address(h->endpoint.address()) != address) return refuse("not allowed");
    } else if (!h->accepted || plain_address(h->accepted->address()) != address) {
        return refuse("not allowed");
    } else if (h->stream_ticket && !req->ticket) {
        // Only the accepted client's address gets this far: the reason tells it nothing new.
        return refuse("missing stream ticket", kRegistrationNoTicket);
    } else if (h->stream_ticket && *req->ticket != *h->stream_ticket) {
        // The branch before has already taken a missing ticket, so dereferencing req->ticket is
        // valid here.
        return refuse("wrong stream ticket", kRegistrationWrongTicket);
    }
    // The port is the one named in the line, not this connection's: a peer connecting from port
    // 50100 that names 41000 is expected from 41000.
    const tcp::endpoint key(c.remote.address(), req->port);
    Registration r{req->session_id, req->role,
                   Clock::now() + seconds_of(ctx_.opt.pending_timeout_s), req->ticket};
    VideoPairing& pairing = req->purpose == protocol::StreamPurpose::File ? files_ : pairing_;
    // An empty string means accepted. Returning on a refusal before the ticket is stored leaves
    // the session's current ticket untouched.
    if (std::string refusal = pairing.expect(key, std::move(r)); !refusal.empty())
        return refuse(refusal);
    // The host's latest ticket is the session's: a resumed session brings a new one.
    if (req->role == StreamRole::Host) router_.set_stream_ticket(req->session_id, req->ticket);
    info("registration " + what + " from " + from + " port " + std::to_string(req->port) +
         (req->ticket ? " with its ticket" : "") + " accepted");
    return "OK " + req->session_id + " " +
           std::string(protocol::stream_role_text(req->role, req->purpose)) + "\n";
}

void Signaling::sweep(Clock::time_point now) {
    // close() erases from connections_, which would invalidate the iterator of a loop over it, so
    // the late ones are collected first.
    std::vector<std::shared_ptr<SignalConn>> late;
    for (auto& [id, c] : connections_) {
        // An answered connection only waits for its reply to drain; give it one more period.
        const auto limit =
            c->answered ? c->deadline + seconds_of(ctx_.opt.pending_timeout_s) : c->deadline;
        // Both limits count from the accept: with a timeout of 10 s, an unanswered connection is
        // late after 10 s and an answered one after 20 s.
        if (now > limit) late.push_back(c);
    }
    for (auto& c : late) close(c);
}

}  // namespace kelu::relay_server
