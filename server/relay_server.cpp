#include "relay_server.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include <asio.hpp>

#include "log/log.h"
#include "protocol/messages.h"
#include "protocol/packet.h"
#include "relay_wire.h"

namespace kelu::relay_server {

using Clock = std::chrono::steady_clock;
using Type = protocol::MessageType;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

Clock::duration seconds_of(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// IPv4 peers reach a dual-stack socket as mapped IPv6 addresses; compare them as IPv4.
asio::ip::address plain_address(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

template <typename Endpoint>
std::string endpoint_text(const Endpoint& ep) {
    const asio::ip::address a = plain_address(ep.address());
    std::string s = a.is_v6() ? "[" + a.to_string() + "]" : a.to_string();
    return s + ":" + std::to_string(ep.port());
}

}  // namespace

void relay_log(std::uint8_t level, const std::string& message) {
    using namespace std::chrono;
    const auto ticks =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    std::string line = log::format_log_line(level, "relay", message, ticks);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

namespace {
void info(const std::string& m) { relay_log(1, m); }
void warn(const std::string& m) { relay_log(2, m); }
}  // namespace

// ---------------------------------------------------------------------------------------------

struct HostEntry {
    udp::endpoint endpoint;
    Clock::time_point last_seen;
    // Bound clients that sent this host a datagram last, and a Hello last.
    std::optional<udp::endpoint> last_sender;
    std::optional<udp::endpoint> last_hello;
    // The client this host last answered with a HelloAck. While it keeps talking, the host's
    // datagrams go to it and to nobody else; only its address may register the client side
    // of this host's video session.
    std::optional<udp::endpoint> accepted;
};

struct ClientEntry {
    std::string host_id;
    Clock::time_point last_seen;
};

struct Registration {
    std::string session_id;
    StreamRole role = StreamRole::Host;
    Clock::time_point expires;
};

struct VideoConn {
    enum class State { AwaitRegistration, AwaitRole, Registered };

    explicit VideoConn(tcp::socket s) : socket(std::move(s)) {}

    std::uint64_t id = 0;
    tcp::socket socket;
    tcp::endpoint remote;
    State state = State::AwaitRegistration;
    bool closed = false;
    std::string session_id;
    StreamRole role = StreamRole::Host;
    Clock::time_point deadline;  // registration / role byte / unpaired expiry
    std::uint8_t role_byte = 0;

    // Frames this connection has delivered to its partners so far: a new partner may only take
    // over at a frame boundary.
    FrameTracker delivered;

    // Forwarding from this connection to its partner. `buffer` is only held while bytes are
    // in flight, so an idle session costs no buffer memory.
    std::vector<std::uint8_t> buffer;
    std::size_t held = 0;
    bool waiting_read = false;
    bool writing = false;
    Clock::time_point write_started;
};

struct Session {
    std::shared_ptr<VideoConn> host;
    std::shared_ptr<VideoConn> client;
    std::uint64_t bytes = 0;

    std::shared_ptr<VideoConn>& slot(StreamRole r) { return r == StreamRole::Host ? host : client; }
    std::shared_ptr<VideoConn>& other(StreamRole r) {
        return r == StreamRole::Host ? client : host;
    }
};

struct SignalConn {
    explicit SignalConn(tcp::socket s) : socket(std::move(s)) {}
    std::uint64_t id = 0;
    tcp::socket socket;
    tcp::endpoint remote;
    std::array<char, kMaxRegisterLine + 2> line{};
    std::size_t length = 0;
    Clock::time_point deadline;
    bool closed = false;
    bool answered = false;
    std::string reply;
};

class RelayServer::Impl : public std::enable_shared_from_this<RelayServer::Impl> {
public:
    Impl(asio::io_context& io, RelayOptions o)
        : io_(io),
          opt_(std::move(o)),
          udp_(io),
          signal_acceptor_(io),
          video_acceptor_(io),
          sweep_timer_(io),
          summary_timer_(io),
          accept_retry_signal_(io),
          accept_retry_video_(io) {}

    bool start(std::string& error);
    void stop();
    RelayStats stats() const;
    std::string summary_line() const;

private:
    // UDP routing
    void receive_datagrams();
    void on_datagram(std::size_t n, const udp::endpoint& from);
    void on_announce(const std::string& id, const udp::endpoint& from, Clock::time_point now);
    void forward_datagram(std::size_t n, const udp::endpoint& to);
    void drop_datagram(const char* why, const udp::endpoint& from);
    bool bound_to(const std::optional<udp::endpoint>& ep, const std::string& host_id,
                  Clock::time_point now, Clock::duration within) const;
    std::optional<udp::endpoint> host_destination(const std::string& id, const HostEntry& h,
                                                  Type type, protocol::ByteView payload,
                                                  Clock::time_point now) const;

    // Signaling
    void accept_signaling();
    void read_signaling(const std::shared_ptr<SignalConn>& c);
    void answer_signaling(const std::shared_ptr<SignalConn>& c, std::string reply);
    void close_signaling(const std::shared_ptr<SignalConn>& c);
    std::string handle_register(const SignalConn& c, std::string_view line);

    // Video
    void accept_video();
    void attach_registration(const std::shared_ptr<VideoConn>& c, const Registration& r);
    void join_session(const std::shared_ptr<VideoConn>& c);
    std::shared_ptr<VideoConn> partner_of(const VideoConn& c);
    void arm_read(const std::shared_ptr<VideoConn>& c);
    void on_readable(const std::shared_ptr<VideoConn>& c);
    void try_forward(const std::shared_ptr<VideoConn>& c);
    // `cascade`: also judge whether the partner left behind can stay.
    void close_video(const std::shared_ptr<VideoConn>& c, const std::string& reason,
                     bool cascade = true);
    void release_buffer(VideoConn& c);

    // Housekeeping
    void schedule_sweep();
    void sweep();
    void schedule_summary();

    asio::io_context& io_;
    RelayOptions opt_;
    bool stopped_ = false;

    udp::socket udp_;
    std::vector<std::uint8_t> datagram_;
    udp::endpoint from_;
    tcp::acceptor signal_acceptor_;
    tcp::acceptor video_acceptor_;
    asio::steady_timer sweep_timer_;
    asio::steady_timer summary_timer_;
    asio::steady_timer accept_retry_signal_;
    asio::steady_timer accept_retry_video_;

    std::unordered_map<std::string, HostEntry> hosts_;
    std::unordered_map<udp::endpoint, std::string> host_by_endpoint_;
    std::unordered_map<udp::endpoint, ClientEntry> clients_;

    std::unordered_map<tcp::endpoint, Registration> registrations_;
    std::unordered_map<tcp::endpoint, std::shared_ptr<VideoConn>> unregistered_;
    std::unordered_map<std::uint64_t, std::shared_ptr<VideoConn>> video_;
    std::unordered_map<std::string, Session> sessions_;
    std::unordered_map<std::uint64_t, std::shared_ptr<SignalConn>> signaling_;
    std::vector<std::vector<std::uint8_t>> spare_buffers_;
    std::uint64_t next_id_ = 1;

    std::uint64_t routed_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t bytes_forwarded_ = 0;
    log::LogThrottle drop_log_;
    log::LogThrottle refuse_log_;
    log::LogThrottle accept_fail_log_;
};

// --- start / stop ----------------------------------------------------------------------------

bool RelayServer::Impl::start(std::string& error) {
    asio::error_code ec;
    const asio::ip::address address = asio::ip::make_address(opt_.bind_address, ec);
    if (ec) {
        error = "invalid bind address: " + opt_.bind_address;
        return false;
    }
    if (opt_.udp_port < 2 || opt_.udp_port > 65534) {
        error = "UDP port must lie in 2..65534 so that port-1 and port+1 exist";
        return false;
    }
    const udp::endpoint udp_ep(address, opt_.udp_port);
    const tcp::endpoint sig_ep(address, static_cast<std::uint16_t>(opt_.udp_port - 1));
    const tcp::endpoint vid_ep(address, static_cast<std::uint16_t>(opt_.udp_port + 1));

    auto fail = [&](const std::string& what) {
        error = what + ": " + ec.message();
        stop();
        return false;
    };
    udp_.open(udp_ep.protocol(), ec);
    if (!ec) udp_.bind(udp_ep, ec);
    if (!ec) udp_.non_blocking(true, ec);
    if (ec) return fail("UDP port " + std::to_string(udp_ep.port()));
    // Large socket buffers absorb bursts of datagrams between two passes of the loop.
    udp_.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ec);
    udp_.set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024), ec);
    ec.clear();

    for (auto* acc : {&signal_acceptor_, &video_acceptor_}) {
        const tcp::endpoint& ep = acc == &signal_acceptor_ ? sig_ep : vid_ep;
        acc->open(ep.protocol(), ec);
        if (!ec) acc->set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acc->bind(ep, ec);
        if (!ec) acc->listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return fail("TCP port " + std::to_string(ep.port()));
    }

    datagram_.resize(65536);
    receive_datagrams();
    accept_signaling();
    accept_video();
    schedule_sweep();
    schedule_summary();
    info("listening on " + opt_.bind_address + ": UDP " + std::to_string(udp_ep.port()) +
         ", signaling TCP " + std::to_string(sig_ep.port()) + ", video TCP " +
         std::to_string(vid_ep.port()));
    return true;
}

void RelayServer::Impl::stop() {
    if (stopped_) return;
    stopped_ = true;
    asio::error_code ec;
    udp_.close(ec);
    signal_acceptor_.close(ec);
    video_acceptor_.close(ec);
    sweep_timer_.cancel();
    summary_timer_.cancel();
    accept_retry_signal_.cancel();
    accept_retry_video_.cancel();
    for (auto& [id, c] : signaling_) {
        c->closed = true;
        c->socket.close(ec);
    }
    signaling_.clear();
    for (auto& [id, c] : video_) {
        c->closed = true;
        c->socket.close(ec);
    }
    video_.clear();
    unregistered_.clear();
    sessions_.clear();
    registrations_.clear();
}

RelayStats RelayServer::Impl::stats() const {
    RelayStats s;
    s.hosts = hosts_.size();
    s.clients = clients_.size();
    s.registrations = registrations_.size();
    s.video_connections = video_.size();
    s.sessions = sessions_.size();
    for (const auto& [id, ses] : sessions_)
        if (ses.host && ses.client) ++s.paired_sessions;
    s.datagrams_routed = routed_;
    s.datagrams_dropped = dropped_;
    s.bytes_forwarded = bytes_forwarded_;
    return s;
}

// --- UDP routing -----------------------------------------------------------------------------

void RelayServer::Impl::receive_datagrams() {
    auto self = shared_from_this();
    udp_.async_receive_from(
        asio::buffer(datagram_), from_, [this, self](asio::error_code ec, std::size_t n) {
            if (stopped_ || ec == asio::error::operation_aborted) return;
            if (!ec) on_datagram(n, from_);
            // Drain what is already queued before going back to the loop: one wake-up, many routes.
            for (int i = 0; i < 256 && !stopped_; ++i) {
                asio::error_code e;
                const std::size_t m = udp_.receive_from(asio::buffer(datagram_), from_, 0, e);
                if (e == asio::error::would_block) break;
                // Other errors (an ICMP "port unreachable" echoed back on Windows) concern one
                // datagram only; keep serving.
                if (!e) on_datagram(m, from_);
            }
            if (!stopped_) receive_datagrams();
        });
}

void RelayServer::Impl::drop_datagram(const char* why, const udp::endpoint& from) {
    ++dropped_;
    if (const auto n = drop_log_.next())
        relay_log(0, std::string("dropped datagram from ") + endpoint_text(from) + ": " + why +
                         " (#" + std::to_string(n) + ")");
}

void RelayServer::Impl::forward_datagram(std::size_t n, const udp::endpoint& to) {
    asio::error_code ec;
    udp_.send_to(asio::buffer(datagram_.data(), n), to, 0, ec);
    // A full send queue drops the datagram, as the network itself would.
    if (ec)
        ++dropped_;
    else
        ++routed_;
}

void RelayServer::Impl::on_announce(const std::string& id, const udp::endpoint& from,
                                    Clock::time_point now) {
    // An endpoint speaks for one ID: a host that changed its ID leaves the old one behind.
    if (auto it = host_by_endpoint_.find(from); it != host_by_endpoint_.end() && it->second != id) {
        info("host " + it->second + " at " + endpoint_text(from) + " now announces " + id);
        hosts_.erase(it->second);
        host_by_endpoint_.erase(it);
    }
    clients_.erase(from);  // an endpoint is either a host or a client

    auto it = hosts_.find(id);
    if (it == hosts_.end()) {
        if (hosts_.size() >= opt_.max_hosts) return drop_datagram("host table full", from);
        HostEntry h;
        h.endpoint = from;
        h.last_seen = now;
        hosts_.emplace(id, std::move(h));
        host_by_endpoint_[from] = id;
        info("host " + id + " online at " + endpoint_text(from));
        return;
    }
    HostEntry& h = it->second;
    if (h.endpoint != from) {
        const bool same_address =
            plain_address(h.endpoint.address()) == plain_address(from.address());
        if (!same_address && now - h.last_seen < seconds_of(opt_.host_takeover_s))
            return drop_datagram("announce for a live host from another address", from);
        info("host " + id + " moved from " + endpoint_text(h.endpoint) + " to " +
             endpoint_text(from));
        host_by_endpoint_.erase(h.endpoint);
        h.endpoint = from;
        host_by_endpoint_[from] = id;
    }
    h.last_seen = now;
}

bool RelayServer::Impl::bound_to(const std::optional<udp::endpoint>& ep, const std::string& host_id,
                                 Clock::time_point now, Clock::duration within) const {
    if (!ep) return false;
    const auto c = clients_.find(*ep);
    return c != clients_.end() && c->second.host_id == host_id &&
           now - c->second.last_seen <= within;
}

std::optional<udp::endpoint> RelayServer::Impl::host_destination(const std::string& id,
                                                                 const HostEntry& h,
                                                                 Type type,
                                                                 protocol::ByteView payload,
                                                                 Clock::time_point now) const {
    const auto ever = seconds_of(opt_.client_ttl_s);
    // Answers to a handshake (an acceptance, or a refusal) go to whoever said Hello last.
    const bool refusal = type == Type::Bye && !payload.empty() && payload[0] != 0;
    if ((type == Type::HelloAck || refusal) && bound_to(h.last_hello, id, now, ever))
        return h.last_hello;
    // Everything else stays with the accepted client while it is alive, so a stranger's Hello
    // cannot divert the session's datagrams (clipboard included).
    if (bound_to(h.accepted, id, now, seconds_of(opt_.host_takeover_s))) return h.accepted;
    if (bound_to(h.last_sender, id, now, ever)) return h.last_sender;
    return std::nullopt;
}

void RelayServer::Impl::on_datagram(std::size_t n, const udp::endpoint& from) {
    const auto packet = protocol::parse_packet(protocol::ByteView(datagram_.data(), n));
    if (!packet) return drop_datagram("not a datagram of ours", from);
    const Type type = static_cast<Type>(packet->header.type);
    const auto now = Clock::now();

    if (type == Type::HostAnnounce) {
        const std::string id = announce_host_id(packet->payload);
        if (id.empty()) return drop_datagram("announce without a host ID", from);
        return on_announce(id, from, now);
    }

    if (type == Type::Hello) {
        // Hosts never send Hello: the endpoint now belongs to a client (a port reused after a
        // restart, or a NAT mapping handed to another program).
        if (auto hb = host_by_endpoint_.find(from); hb != host_by_endpoint_.end()) {
            info("host " + hb->second + " at " + endpoint_text(from) + " now speaks as a client");
            hosts_.erase(hb->second);
            host_by_endpoint_.erase(hb);
        }
    }

    if (auto hb = host_by_endpoint_.find(from); hb != host_by_endpoint_.end()) {
        HostEntry& h = hosts_.at(hb->second);
        h.last_seen = now;
        const std::optional<udp::endpoint> to =
            host_destination(hb->second, h, type, packet->payload, now);
        if (!to) return drop_datagram("host has no client", from);
        if (type == Type::HelloAck) {
            if (h.accepted != *to)
                info("session " + hb->second + ": host accepted client " + endpoint_text(*to));
            h.accepted = *to;
        }
        return forward_datagram(n, *to);
    }

    if (type == Type::Hello) {
        const std::string target = hello_target_id(packet->payload);
        if (target.empty()) return drop_datagram("hello without a target", from);
        auto h = hosts_.find(target);
        if (h == hosts_.end()) return drop_datagram("hello for an unknown host", from);
        auto c = clients_.find(from);
        if (c == clients_.end()) {
            if (clients_.size() >= opt_.max_clients)
                return drop_datagram("client table full", from);
            c = clients_.emplace(from, ClientEntry{target, now}).first;
            const std::string cid = hello_client_id(packet->payload);
            info("client " + endpoint_text(from) + (cid.empty() ? "" : " (" + cid + ")") +
                 " bound to host " + target);
        } else if (c->second.host_id != target) {
            info("client " + endpoint_text(from) + " moved from host " + c->second.host_id +
                 " to " + target);
            c->second.host_id = target;
        }
        c->second.last_seen = now;
        h->second.last_sender = from;
        h->second.last_hello = from;
        return forward_datagram(n, h->second.endpoint);
    }

    auto c = clients_.find(from);
    if (c == clients_.end()) return drop_datagram("unknown sender", from);
    auto h = hosts_.find(c->second.host_id);
    if (h == hosts_.end()) return drop_datagram("client's host is gone", from);
    c->second.last_seen = now;
    h->second.last_sender = from;
    forward_datagram(n, h->second.endpoint);
}

// --- signaling -------------------------------------------------------------------------------

void RelayServer::Impl::accept_signaling() {
    auto self = shared_from_this();
    signal_acceptor_.async_accept([this, self](asio::error_code ec, tcp::socket s) {
        if (stopped_ || ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or similar: wait a moment instead of spinning.
            if (accept_fail_log_.next()) warn("signaling accept failed: " + ec.message());
            accept_retry_signal_.expires_after(std::chrono::milliseconds(100));
            accept_retry_signal_.async_wait([this, self](asio::error_code e) {
                if (!e && !stopped_) accept_signaling();
            });
            return;
        }
        if (signaling_.size() >= opt_.max_signaling_connections) {
            if (refuse_log_.next()) warn("too many signaling connections; refusing one");
            asio::error_code ig;
            s.close(ig);
        } else {
            auto c = std::make_shared<SignalConn>(std::move(s));
            c->id = next_id_++;
            c->remote = c->socket.remote_endpoint(ec);
            if (!ec) {
                c->deadline = Clock::now() + seconds_of(opt_.pending_timeout_s);
                signaling_[c->id] = c;
                read_signaling(c);
            }
        }
        accept_signaling();
    });
}

void RelayServer::Impl::read_signaling(const std::shared_ptr<SignalConn>& c) {
    auto self = shared_from_this();
    const std::size_t room = c->line.size() - c->length;
    c->socket.async_read_some(
        asio::buffer(c->line.data() + c->length, room),
        [this, self, c](asio::error_code ec, std::size_t n) {
            if (c->closed) return;
            if (ec) return close_signaling(c);
            const std::size_t old = c->length;
            c->length += n;
            const std::string_view got(c->line.data(), c->length);
            const std::size_t nl = got.find('\n', old);
            if (nl != std::string_view::npos)
                return answer_signaling(c, handle_register(*c, got.substr(0, nl)));
            if (c->length > kMaxRegisterLine) {
                warn("signaling from " + endpoint_text(c->remote) + ": line too long");
                return answer_signaling(c, "ERROR line too long\n");
            }
            read_signaling(c);
        });
}

void RelayServer::Impl::answer_signaling(const std::shared_ptr<SignalConn>& c, std::string reply) {
    c->answered = true;
    c->reply = std::move(reply);
    auto self = shared_from_this();
    asio::async_write(c->socket, asio::buffer(c->reply),
                      [this, self, c](asio::error_code, std::size_t) {
                          if (c->closed) return;
                          asio::error_code ig;
                          c->socket.shutdown(tcp::socket::shutdown_both, ig);
                          close_signaling(c);
                      });
}

void RelayServer::Impl::close_signaling(const std::shared_ptr<SignalConn>& c) {
    if (c->closed) return;
    c->closed = true;
    asio::error_code ig;
    c->socket.close(ig);
    signaling_.erase(c->id);
}

std::string RelayServer::Impl::handle_register(const SignalConn& c, std::string_view line) {
    const std::string from = endpoint_text(c.remote);
    const auto req = parse_register_line(line);
    if (!req) {
        warn("signaling from " + from + ": malformed registration line");
        return "ERROR malformed registration\n";
    }
    const std::string what = std::string(role_text(req->role)) + " for session " + req->session_id;
    const auto refuse = [&](const char* reason) {
        warn("registration " + what + " from " + from + " refused: " + reason);
        return std::string("ERROR ") + reason + "\n";
    };
    const auto h = hosts_.find(req->session_id);
    if (h == hosts_.end()) return refuse("unknown session");
    const asio::ip::address address = plain_address(c.remote.address());
    // The host side must come from the announcing host, the client side from the client this
    // host accepted: nobody else can attach to a session's video.
    if (req->role == StreamRole::Host) {
        if (plain_address(h->second.endpoint.address()) != address) return refuse("not allowed");
    } else if (!h->second.accepted || plain_address(h->second.accepted->address()) != address) {
        return refuse("not allowed");
    }

    const tcp::endpoint key(c.remote.address(), req->port);
    Registration r{req->session_id, req->role, Clock::now() + seconds_of(opt_.pending_timeout_s)};
    if (auto u = unregistered_.find(key); u != unregistered_.end()) {
        auto conn = u->second;
        unregistered_.erase(u);
        attach_registration(conn, r);
    } else {
        if (registrations_.size() >= opt_.max_registrations && !registrations_.count(key))
            return refuse("busy");
        registrations_[key] = std::move(r);
    }
    info("registration " + what + " from " + from + " port " + std::to_string(req->port) +
         " accepted");
    return "OK " + req->session_id + " " + role_text(req->role) + "\n";
}

// --- video -----------------------------------------------------------------------------------

// The survivor of a pair may wait for a new partner only when both streams stand at a frame
// boundary and no write is under way; otherwise the newcomer would start mid-frame.
static bool can_switch_partner(const VideoConn& leaving, const VideoConn& staying) {
    return !leaving.writing && !staying.writing && leaving.delivered.at_boundary() &&
           staying.delivered.at_boundary();
}

void RelayServer::Impl::accept_video() {
    auto self = shared_from_this();
    video_acceptor_.async_accept([this, self](asio::error_code ec, tcp::socket s) {
        if (stopped_ || ec == asio::error::operation_aborted) return;
        if (ec) {
            if (accept_fail_log_.next()) warn("video accept failed: " + ec.message());
            accept_retry_video_.expires_after(std::chrono::milliseconds(100));
            accept_retry_video_.async_wait([this, self](asio::error_code e) {
                if (!e && !stopped_) accept_video();
            });
            return;
        }
        if (video_.size() >= opt_.max_video_connections) {
            if (refuse_log_.next()) warn("too many video connections; refusing one");
            asio::error_code ig;
            s.close(ig);
            return accept_video();
        }
        auto c = std::make_shared<VideoConn>(std::move(s));
        c->id = next_id_++;
        c->remote = c->socket.remote_endpoint(ec);
        if (!ec) c->socket.set_option(tcp::no_delay(true), ec);
        if (!ec) c->socket.non_blocking(true, ec);
        if (!ec) {
            video_[c->id] = c;
            if (auto r = registrations_.find(c->remote); r != registrations_.end()) {
                const Registration reg = r->second;
                registrations_.erase(r);
                attach_registration(c, reg);
            } else {
                c->state = VideoConn::State::AwaitRegistration;
                c->deadline = Clock::now() + seconds_of(opt_.pending_timeout_s);
                // A second connection from the same endpoint cannot exist, but be safe.
                if (auto old = unregistered_.find(c->remote); old != unregistered_.end()) {
                    auto prev = old->second;
                    close_video(prev, "superseded");
                }
                unregistered_[c->remote] = c;
            }
        }
        accept_video();
    });
}

void RelayServer::Impl::attach_registration(const std::shared_ptr<VideoConn>& c,
                                            const Registration& r) {
    c->state = VideoConn::State::AwaitRole;
    c->session_id = r.session_id;
    c->role = r.role;
    c->deadline = Clock::now() + seconds_of(opt_.pending_timeout_s);
    auto self = shared_from_this();
    asio::async_read(c->socket, asio::buffer(&c->role_byte, 1),
                     [this, self, c](asio::error_code ec, std::size_t) {
                         if (c->closed) return;
                         if (ec) return close_video(c, "closed before its role byte");
                         if (c->role_byte != static_cast<std::uint8_t>(role_byte(c->role)))
                             return close_video(c, "role byte does not match its registration");
                         join_session(c);
                     });
}

std::shared_ptr<VideoConn> RelayServer::Impl::partner_of(const VideoConn& c) {
    if (c.state != VideoConn::State::Registered) return nullptr;
    auto s = sessions_.find(c.session_id);
    if (s == sessions_.end()) return nullptr;
    return s->second.other(c.role);
}

void RelayServer::Impl::join_session(const std::shared_ptr<VideoConn>& c) {
    c->state = VideoConn::State::Registered;
    c->deadline = Clock::now() + seconds_of(opt_.unpaired_timeout_s);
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
    if (partner && !partner->closed) {
        info("session " + c->session_id + " paired");
        arm_read(c);
        if (partner->held > 0 && !partner->writing)
            try_forward(partner);
        else
            arm_read(partner);
        if (c->held > 0) try_forward(c);
    } else {
        arm_read(c);
    }
}

void RelayServer::Impl::arm_read(const std::shared_ptr<VideoConn>& c) {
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

void RelayServer::Impl::on_readable(const std::shared_ptr<VideoConn>& c) {
    if (c->buffer.empty()) {
        if (!spare_buffers_.empty()) {
            c->buffer = std::move(spare_buffers_.back());
            spare_buffers_.pop_back();
        } else {
            c->buffer.resize(opt_.forward_buffer_bytes);
        }
    }
    asio::error_code ec;
    const std::size_t n = c->socket.read_some(asio::buffer(c->buffer), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        release_buffer(*c);
        return arm_read(c);
    }
    if (ec)
        return close_video(
            c, ec == asio::error::eof ? "closed by the peer" : "read failed: " + ec.message());
    c->held = n;
    try_forward(c);  // without a partner the bytes wait here, and reading pauses
}

void RelayServer::Impl::try_forward(const std::shared_ptr<VideoConn>& c) {
    auto p = partner_of(*c);
    if (!p || p->closed || c->held == 0 || c->writing) return;
    c->writing = true;
    c->write_started = Clock::now();
    auto self = shared_from_this();
    asio::async_write(p->socket, asio::buffer(c->buffer.data(), c->held),
                      [this, self, c, p](asio::error_code ec, std::size_t n) {
                          c->writing = false;
                          if (c->closed) return;
                          if (ec) {
                              if (!p->closed) close_video(p, "write failed: " + ec.message());
                              return;
                          }
                          c->delivered.consume(c->buffer.data(), n);
                          bytes_forwarded_ += n;
                          if (auto s = sessions_.find(c->session_id); s != sessions_.end())
                              s->second.bytes += n;
                          const bool busy = c->held == c->buffer.size();
                          c->held = 0;
                          if (!busy) {
                              release_buffer(*c);  // a short read means the sender went quiet
                              arm_read(c);
                          } else if (!c->waiting_read) {
                              // A full buffer means more is probably waiting: read at once
                              // instead of a round trip through the reactor.
                              on_readable(c);
                          }
                      });
}

void RelayServer::Impl::release_buffer(VideoConn& c) {
    if (c.buffer.empty() || c.held > 0) return;
    if (spare_buffers_.size() < 64) spare_buffers_.push_back(std::move(c.buffer));
    c.buffer = {};
}

void RelayServer::Impl::close_video(const std::shared_ptr<VideoConn>& c, const std::string& reason,
                                    bool cascade) {
    if (c->closed) return;
    c->closed = true;
    asio::error_code ig;
    c->socket.close(ig);
    video_.erase(c->id);
    c->held = 0;
    if (!c->writing) release_buffer(*c);

    if (c->state == VideoConn::State::AwaitRegistration) {
        if (auto u = unregistered_.find(c->remote); u != unregistered_.end() && u->second == c)
            unregistered_.erase(u);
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
        partner->deadline = Clock::now() + seconds_of(opt_.unpaired_timeout_s);
        info("session " + c->session_id + " unpaired");
    }
}

// --- housekeeping ----------------------------------------------------------------------------

void RelayServer::Impl::schedule_sweep() {
    const double shortest = std::min({opt_.host_ttl_s, opt_.client_ttl_s, opt_.pending_timeout_s,
                                      opt_.unpaired_timeout_s, opt_.stall_timeout_s});
    const double every = std::clamp(shortest / 4, 0.05, 1.0);
    sweep_timer_.expires_after(seconds_of(every));
    auto self = shared_from_this();
    sweep_timer_.async_wait([this, self](asio::error_code ec) {
        if (ec || stopped_) return;
        sweep();
        schedule_sweep();
    });
}

void RelayServer::Impl::sweep() {
    const auto now = Clock::now();
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        if (now - it->second.last_seen > seconds_of(opt_.host_ttl_s)) {
            info("host " + it->first + " at " + endpoint_text(it->second.endpoint) + " expired");
            host_by_endpoint_.erase(it->second.endpoint);
            it = hosts_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (now - it->second.last_seen > seconds_of(opt_.client_ttl_s)) {
            info("client " + endpoint_text(it->first) + " of host " + it->second.host_id +
                 " expired");
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = registrations_.begin(); it != registrations_.end();) {
        if (now > it->second.expires) {
            info("registration " + std::string(role_text(it->second.role)) + " for session " +
                 it->second.session_id + " from " + endpoint_text(it->first) + " expired unused");
            it = registrations_.erase(it);
        } else {
            ++it;
        }
    }
    std::vector<std::pair<std::shared_ptr<VideoConn>, const char*>> doomed;
    const auto stall = seconds_of(opt_.stall_timeout_s);
    for (auto& [id, c] : video_) {
        switch (c->state) {
            case VideoConn::State::AwaitRegistration:
                if (now > c->deadline) doomed.emplace_back(c, "never registered");
                break;
            case VideoConn::State::AwaitRole:
                if (now > c->deadline) doomed.emplace_back(c, "no role byte");
                break;
            case VideoConn::State::Registered:
                if (c->writing && now - c->write_started > stall) {
                    if (auto p = partner_of(*c)) doomed.emplace_back(p, "stopped reading");
                } else if (now > c->deadline && !partner_of(*c)) {
                    doomed.emplace_back(c, "no partner arrived");
                }
                break;
        }
    }
    for (auto& [c, why] : doomed) close_video(c, why);
    std::vector<std::shared_ptr<SignalConn>> late;
    for (auto& [id, c] : signaling_) {
        // An answered connection only waits for its reply to drain; give it one more period.
        const auto limit =
            c->answered ? c->deadline + seconds_of(opt_.pending_timeout_s) : c->deadline;
        if (now > limit) late.push_back(c);
    }
    for (auto& c : late) close_signaling(c);
}

std::string RelayServer::Impl::summary_line() const {
    const RelayStats s = stats();
    return "summary: hosts " + std::to_string(s.hosts) + ", clients " + std::to_string(s.clients) +
           ", sessions " + std::to_string(s.sessions) + " (" + std::to_string(s.paired_sessions) +
           " paired), video connections " + std::to_string(s.video_connections) +
           ", datagrams routed " + std::to_string(s.datagrams_routed) + ", dropped " +
           std::to_string(s.datagrams_dropped) + ", bytes forwarded " +
           std::to_string(s.bytes_forwarded);
}

void RelayServer::Impl::schedule_summary() {
    if (opt_.summary_interval_s <= 0) return;
    summary_timer_.expires_after(seconds_of(opt_.summary_interval_s));
    auto self = shared_from_this();
    summary_timer_.async_wait([this, self](asio::error_code ec) {
        if (ec || stopped_) return;
        info(summary_line());
        schedule_summary();
    });
}

// --- facade ----------------------------------------------------------------------------------

RelayServer::RelayServer(asio::io_context& io, RelayOptions options)
    : impl_(std::make_shared<Impl>(io, std::move(options))) {}

RelayServer::~RelayServer() { impl_->stop(); }

bool RelayServer::start(std::string& error) { return impl_->start(error); }

void RelayServer::stop() {
    if (impl_) {
        relay_log(1, "shutting down: " + impl_->summary_line());
        impl_->stop();
    }
}

RelayStats RelayServer::stats() const { return impl_->stats(); }

}  // namespace kelu::relay_server
