#include "datagram_router.h"

#include "protocol/packet.h"
#include "protocol/relay_fleet.h"
#include "relay_log.h"

namespace kelu::relay_server {

using Type = protocol::MessageType;

namespace {
// Datagrams handled per turn of the loop before the streams get theirs.
constexpr int kDatagramsPerTurn = 16;
using protocol::kClientMoveSilence;
using protocol::kTypeSealed;
// Fleet mode: a host silent this long (it pings every 2 s and announces every 3 s) has moved
// to another node; a Hello for it is looked up in the directory.
constexpr auto kFleetHostSilence = std::chrono::seconds(7);

}  // namespace

DatagramRouter::DatagramRouter(asio::io_context& io, RelayContext& ctx)
    : ctx_(ctx),
      socket_(io),
      batch_(kDatagramsPerTurn, ctx.opt.forwarding == Forwarding::Fast),
      hosts_per_address_(ctx.opt.max_hosts_per_address),
      clients_per_address_(ctx.opt.max_clients_per_address),
      targets_per_address_(ctx.opt.max_targets_per_minute),
      hellos_per_address_(ctx.opt.hello_rate_per_address, ctx.opt.hello_burst_per_address) {
    if (ctx.opt.cluster.empty()) return;
    fleet_ = std::make_shared<FleetDirectory>(
        io, ctx,
        FleetDirectory::Hooks{
            [this](const udp::endpoint& to, const protocol::Bytes& d) { answer_asker(to, d); },
            [this](const std::string& id, const protocol::AnnounceKey& bound) {
                refuse_bound_host(id, bound);
            },
            [this] { key_bindings_.clear(); }});
}

bool DatagramRouter::open(const udp::endpoint& at, std::string& error) {
    asio::error_code ec;
    socket_.open(at.protocol(), ec);
    if (!ec) socket_.bind(at, ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (ec) {
        error = "UDP port " + std::to_string(at.port()) + ": " + ec.message();
        return false;
    }
    // Large socket buffers absorb bursts of datagrams between two passes of the loop.
    socket_.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), ec);
    socket_.set_option(asio::socket_base::send_buffer_size(4 * 1024 * 1024), ec);
    datagram_.resize(65536);
    return true;
}

void DatagramRouter::start() {
    if (fleet_) fleet_->start();
    receive();
}

void DatagramRouter::stop() {
    asio::error_code ec;
    socket_.close(ec);
    if (fleet_) fleet_->stop();
}

void DatagramRouter::answer_asker(const udp::endpoint& to, const protocol::Bytes& datagram) {
    if (ctx_.stopped || !not_online_.due(to, Clock::now())) return;
    asio::error_code ec;
    // A full send queue loses the answer, as the network itself might; the asker retries.
    socket_.send_to(asio::buffer(datagram), to, 0, ec);
}

void DatagramRouter::refuse_bound_host(const std::string& id, const protocol::AnnounceKey& bound) {
    key_bindings_[id] = KeyBinding{bound, Clock::now()};
    if (const auto it = hosts_.find(id); it != hosts_.end()) {
        if (host_log_.next())
            info("host " + id + " at " + endpoint_text(it->second.endpoint) +
                 " let go: the fleet binds the ID to another device key");
        remove_host(it);
    }
}

void DatagramRouter::receive() {
    if (batch_.enabled()) return receive_batch();
    auto self = shared_from_this();
    socket_.async_receive_from(
        asio::buffer(datagram_), from_, [this, self](asio::error_code ec, std::size_t n) {
            if (ctx_.stopped || ec == asio::error::operation_aborted) return;
            if (!ec) on_datagram(n, from_);
            // Drain a few more that are already queued, then go back to the loop so that the
            // video streams get their turn even under a flood.
            for (int i = 1; i < kDatagramsPerTurn && !ctx_.stopped; ++i) {
                asio::error_code e;
                const std::size_t m = socket_.receive_from(asio::buffer(datagram_), from_, 0, e);
                if (e == asio::error::would_block || e == asio::error::try_again) break;
                // Other errors (an ICMP "port unreachable" echoed back on Windows) concern one
                // datagram only; keep serving.
                if (!e) on_datagram(m, from_);
            }
            if (ctx_.stopped) return;
            // Behind whatever else is ready, not ahead of it.
            asio::post(socket_.get_executor(), [this, self] {
                if (!ctx_.stopped) receive();
            });
        });
}

// One turn: what is waiting, up to the per-turn limit, in one call; each routed in its turn with
// the received bytes standing in as datagram_; then everything forwarded in one call.
void DatagramRouter::receive_batch() {
    auto self = shared_from_this();
    switch (batch_.receive(socket_.native_handle())) {
        case DatagramBatch::Received::Unsupported:
            batch_.disable();
            warn("batched datagrams are not available here; one per call instead");
            return receive();
        case DatagramBatch::Received::Nothing:
            socket_.async_wait(udp::socket::wait_read, [this, self](asio::error_code ec) {
                if (ctx_.stopped || ec == asio::error::operation_aborted) return;
                receive_batch();
            });
            return;
        case DatagramBatch::Received::Some:
            break;
    }
    routing_batch_ = true;
    for (std::size_t i = 0; i < batch_.count() && !ctx_.stopped; ++i) {
        datagram_.swap(batch_.buffer(i));
        on_datagram(batch_.length(i), batch_.from(i));
        datagram_.swap(batch_.buffer(i));
    }
    routing_batch_ = false;
    if (batch_.queued()) batch_.flush(socket_.native_handle(), ctx_.routed, ctx_.dropped);
    if (ctx_.stopped) return;
    asio::post(socket_.get_executor(), [this, self] {
        if (!ctx_.stopped) receive_batch();
    });
}

void DatagramRouter::drop(const char* why, const udp::endpoint& from) {
    ++ctx_.dropped;
    ctx_.drops.count(why);
    if (const auto n = drop_log_.next())
        relay_log(log::LogLevel::Debug, std::string("dropped datagram from ") +
                                            endpoint_text(from) + ": " + why + " (#" +
                                            std::to_string(n) + ")");
}

void DatagramRouter::forward(std::size_t n, const udp::endpoint& to) {
    if (routing_batch_) return batch_.queue(datagram_.data(), n, to);
    asio::error_code ec;
    socket_.send_to(asio::buffer(datagram_.data(), n), to, 0, ec);
    // A full send queue drops the datagram, as the network itself would.
    if (ec)
        ++ctx_.dropped;
    else
        ++ctx_.routed;
}

const HostEntry* DatagramRouter::host(const std::string& id) const {
    const auto it = hosts_.find(id);
    return it == hosts_.end() ? nullptr : &it->second;
}

void DatagramRouter::set_stream_ticket(const std::string& id,
                                       const std::optional<protocol::StreamTicket>& t) {
    if (auto it = hosts_.find(id); it != hosts_.end()) it->second.stream_ticket = t;
}

void DatagramRouter::mark_accepted(HostEntry& h, const std::string& id,
                                   const udp::endpoint& client) {
    if (h.accepted != client) {
        info("session " + id + ": host accepted client " + endpoint_text(client));
        // The ticket of another client's session is of no use to this one.
        h.stream_ticket.reset();
    }
    h.accepted = client;
    h.named.reset();
}

void DatagramRouter::add_host(const std::string& id, const udp::endpoint& at,
                              Clock::time_point now) {
    HostEntry h;
    h.endpoint = at;
    h.last_seen = now;
    h.hello_tokens = ctx_.opt.hello_burst;
    h.hello_refill = now;
    hosts_.emplace(id, std::move(h));
    host_by_endpoint_[at] = id;
    if (host_log_.next()) info("host " + id + " online at " + endpoint_text(at));
}

void DatagramRouter::remove_host(std::unordered_map<std::string, HostEntry>::iterator it) {
    hosts_per_address_.give(it->second.endpoint.address());
    host_by_endpoint_.erase(it->second.endpoint);
    hosts_.erase(it);
}

void DatagramRouter::forget_client(ClientMap::iterator c) {
    if (auto h = hosts_.find(c->second.host_id); h != hosts_.end()) {
        auto b = h->second.client_by_id.find(c->second.client_id);
        if (b != h->second.client_by_id.end() && b->second == c->first)
            h->second.client_by_id.erase(b);
    }
    clients_per_address_.give(c->first.address());
    clients_.erase(c);
}

bool DatagramRouter::key_allowed(const std::string& id,
                                 const std::optional<protocol::AnnounceKey>& key,
                                 Clock::time_point now) const {
    const auto b = key_bindings_.find(id);
    if (b == key_bindings_.end() || now - b->second.last_announce >= kKeyBindingLife) return true;
    return key && *key == b->second.key;
}

void DatagramRouter::bind_key(const std::string& id,
                              const std::optional<protocol::AnnounceKey>& key,
                              Clock::time_point now) {
    if (!key) return;  // an older host: nothing to bind
    auto b = key_bindings_.find(id);
    if (b == key_bindings_.end()) {
        if (key_bindings_.size() >= 4 * ctx_.opt.max_hosts) return;  // served, just not bound
        b = key_bindings_.emplace(id, KeyBinding{*key, now}).first;
        if (host_log_.next()) info("host " + id + " bound to its device key");
    }
    b->second.key = *key;
    b->second.last_announce = now;
}

std::size_t DatagramRouter::clear_key_bindings() {
    const std::size_t n = key_bindings_.size();
    key_bindings_.clear();
    if (fleet_) fleet_->clear_bindings();
    info("cleared " + std::to_string(n) + " key bindings on the operator's request");
    return n;
}

void DatagramRouter::on_announce(const std::string& id,
                                 const std::optional<protocol::AnnounceKey>& key,
                                 const udp::endpoint& from, Clock::time_point now) {
    if (!key_allowed(id, key, now))
        return drop("announce of an ID bound to another device key", from);
    // An endpoint speaks for one ID: a host that changed its ID leaves the old one behind.
    if (auto it = host_by_endpoint_.find(from); it != host_by_endpoint_.end() && it->second != id) {
        if (host_log_.next())
            info("host " + it->second + " at " + endpoint_text(from) + " now announces " + id);
        remove_host(hosts_.find(it->second));
    }
    if (auto c = clients_.find(from); c != clients_.end())
        forget_client(c);  // an endpoint is either a host or a client

    auto it = hosts_.find(id);
    if (it == hosts_.end()) {
        if (hosts_.size() >= ctx_.opt.max_hosts) return drop("host table full", from);
        if (!hosts_per_address_.take(from.address()))
            return drop("too many host IDs from one address", from);
        add_host(id, from, now);
        bind_key(id, key, now);
        return claim(id, key, true, from, now);
    }
    HostEntry& h = it->second;
    bool fresh = now - h.last_seen > kFleetHostSilence;
    if (h.endpoint != from) {
        fresh = true;
        const bool same_address =
            plain_address(h.endpoint.address()) == plain_address(from.address());
        if (!same_address && now - h.last_seen < seconds_of(ctx_.opt.host_takeover_s))
            return drop("announce for a live host from another address", from);
        if (!same_address) {
            if (!hosts_per_address_.take(from.address()))
                return drop("too many host IDs from one address", from);
            hosts_per_address_.give(h.endpoint.address());
        }
        if (host_log_.next())
            info("host " + id + " moved from " + endpoint_text(h.endpoint) + " to " +
                 endpoint_text(from));
        host_by_endpoint_.erase(h.endpoint);
        h.endpoint = from;
        host_by_endpoint_[from] = id;
    }
    h.last_seen = now;
    bind_key(id, key, now);
    claim(id, key, fresh, from, now);
}

void DatagramRouter::claim(const std::string& id, const std::optional<protocol::AnnounceKey>& key,
                           bool fresh, const udp::endpoint& from, Clock::time_point now) {
    if (!fleet_) return;
    fleet_->announced(id, key, fresh, now);
    // The host learns that its node is alive; it is smaller than the announce it answers.
    const protocol::Bytes ack = protocol::PacketBuilder()
                                    .set_type(protocol::kTypeAnnounceAck)
                                    .set_channel(protocol::kChannelSession)
                                    .set_traffic_class(protocol::kTrafficDefault)
                                    .build_with(protocol::build_announce_ack(id));
    asio::error_code ec;
    socket_.send_to(asio::buffer(ack), from, 0, ec);
}

bool DatagramRouter::bound_to(const std::optional<udp::endpoint>& ep, const std::string& host_id,
                              Clock::time_point now) const {
    if (!ep) return false;
    const auto c = clients_.find(*ep);
    return c != clients_.end() && c->second.host_id == host_id &&
           now - c->second.last_seen <= seconds_of(ctx_.opt.client_ttl_s);
}

bool DatagramRouter::take_hello_token(HostEntry& h, Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - h.hello_refill).count();
    h.hello_refill = now;
    h.hello_tokens = std::min(ctx_.opt.hello_burst, h.hello_tokens + elapsed * ctx_.opt.hello_rate);
    if (h.hello_tokens < 1) return false;
    h.hello_tokens -= 1;
    return true;
}

void DatagramRouter::on_hello(std::size_t n, const DatagramView& d, const udp::endpoint& from,
                              Clock::time_point now) {
    if (!d.ids_ok || d.id.empty()) return drop("hello without a target", from);
    // A client names itself, and never as the host it calls: such a Hello binds nothing.
    if (d.client_id.empty() || d.client_id == d.id)
        return drop("hello without a client ID of its own", from);
    if (!targets_per_address_.allow(from.address(), d.id, now))
        return drop("too many host IDs named from one address", from);
    auto h = hosts_.find(d.id);
    if (fleet_ && (h == hosts_.end() || now - h->second.last_seen > kFleetHostSilence)) {
        // Another node may hold the host: the directory says which.
        fleet_->place(d.id, from, d.hello_follows_redirect, now);
        return;
    }
    if (h == hosts_.end()) {
        not_online_.send(socket_, from, now, seconds_of(ctx_.opt.not_online_after_s));
        return drop("hello for an unknown host", from);
    }
    HostEntry& host = h->second;

    // Device IDs are no secret: an endpoint that claims a client ID another endpoint of this
    // host still speaks for is not believed until that endpoint has been silent for a while
    // (a restart behind the same address may take it over at once).
    if (auto b = host.client_by_id.find(d.client_id);
        b != host.client_by_id.end() && b->second != from) {
        const auto holder = clients_.find(b->second);
        const bool bound = holder != clients_.end() && holder->second.host_id == d.id;
        const auto silent = bound ? now - holder->second.last_seen : Clock::duration::max();
        if (silent < kClientMoveSilence)
            return drop("hello claims a client ID whose endpoint is still talking", from);
        const bool live = silent < seconds_of(ctx_.opt.host_takeover_s);
        if (live && plain_address(b->second.address()) != plain_address(from.address()))
            return drop("hello claims a client ID bound to another live endpoint", from);
    }
    // The accepted client re-handshaking is never held back; everyone else gets a share of
    // its address's allowance, then of the host's.
    if (host.accepted != from) {
        if (!hellos_per_address_.take(from.address(), now))
            return drop("too many hellos from one address", from);
        if (!take_hello_token(host, now)) return drop("too many hellos for one host", from);
    }

    auto c = clients_.find(from);
    if (c != clients_.end() && (c->second.host_id != d.id || c->second.client_id != d.client_id)) {
        if (client_log_.next())
            info("client " + endpoint_text(from) + " moved from host " + c->second.host_id +
                 " to " + d.id);
        forget_client(c);
        c = clients_.end();
    }
    if (c == clients_.end()) {
        if (clients_.size() >= ctx_.opt.max_clients) return drop("client table full", from);
        if (!clients_per_address_.take(from.address()))
            return drop("too many clients from one address", from);
        c = clients_.emplace(from, ClientEntry{d.id, d.client_id, now}).first;
        if (client_log_.next())
            info("client " + endpoint_text(from) +
                 (d.client_id.empty() ? "" : " (" + d.client_id + ")") + " bound to host " + d.id);
    }
    c->second.last_seen = now;
    host.client_by_id[d.client_id] = from;
    host.last_sender = from;
    host.last_hello = from;
    forward(n, host.endpoint);
}

void DatagramRouter::on_host_datagram(std::size_t n, const DatagramView& d, const std::string& id,
                                      HostEntry& h, Clock::time_point now) {
    h.last_seen = now;
    if (d.type == Type::HelloAck) {
        // The answer goes to the client it names, bound from that client's own Hello. A HelloAck
        // decides nothing, unless its flags say that the host has accepted that client.
        if (!d.ids_ok) return drop("HelloAck without usable IDs", h.endpoint);
        const auto b = h.client_by_id.find(d.client_id);
        if (b == h.client_by_id.end() || !bound_to(b->second, id, now))
            return drop("HelloAck for a client that said no Hello", h.endpoint);
        const udp::endpoint to = b->second;
        if (d.hello_ack_accepted || !d.secure_hello_ack) {
            // The flag says the host has decided. An older host in clear text answers with
            // its HelloAck only once it has accepted (a notice while its user is asked).
            if (d.hello_ack_accepted) h.marks_acceptance = true;
            mark_accepted(h, id, to);
        } else {
            // An encrypted handshake under way. A host that never flags and answers another
            // client has left its session.
            if (!h.marks_acceptance && h.accepted && *h.accepted != to) h.accepted.reset();
            h.named = to;
        }
        return forward(n, to);
    }
    // A host that never flags has decided once it speaks sealed to the client it named.
    if (!h.accepted && h.named && !h.marks_acceptance &&
        static_cast<std::uint8_t>(d.type) == kTypeSealed && bound_to(h.named, id, now))
        mark_accepted(h, id, *h.named);
    // A refusal goes to the client it names; one that names nobody (an older host) to whoever
    // said Hello last, unless that is the session's own client. The refused client is unbound.
    const bool refusal = d.type == Type::Bye && !d.payload.empty() && d.payload[0] != 0;
    // A notice that the host's user is being asked goes the same way but unbinds nobody.
    const bool notice = refusal && d.payload[0] == protocol::kByeAsking;
    if (refusal) {
        std::optional<udp::endpoint> to;
        if (const std::string named = protocol::refused_client_id(d.payload); !named.empty()) {
            if (const auto b = h.client_by_id.find(named); b != h.client_by_id.end())
                to = b->second;
        } else if (h.last_hello != h.accepted) {
            to = h.last_hello;
        }
        if (!bound_to(to, id, now)) return drop("refusal for no client", h.endpoint);
        const udp::endpoint refused = *to;
        if (notice) return forward(n, refused);
        if (h.last_hello == refused) h.last_hello.reset();
        if (h.accepted == refused) h.accepted.reset();
        if (h.named == refused) h.named.reset();
        if (h.last_sender == refused) h.last_sender.reset();
        forward(n, refused);
        if (auto c = clients_.find(refused); c != clients_.end()) forget_client(c);
        return;
    }
    // Everything else stays with the accepted client while it is bound to this host, so a
    // stranger's Hello cannot divert the session's datagrams (clipboard included). The host's
    // plain Bye ends that session.
    if (h.accepted) {
        const bool session_end = d.type == Type::Bye;
        const udp::endpoint to = *h.accepted;
        if (session_end) {
            info("session " + id + ": host ended the session of " + endpoint_text(to));
            h.accepted.reset();
        }
        if (!bound_to(to, id, now)) return drop("host's client is gone", h.endpoint);
        return forward(n, to);
    }
    if (bound_to(h.last_sender, id, now)) return forward(n, *h.last_sender);
    drop("host has no client", h.endpoint);
}

void DatagramRouter::on_datagram(std::size_t n, const udp::endpoint& from) {
    const auto d = read_datagram(protocol::ByteView(datagram_.data(), n));
    if (!d) return drop("not a datagram of ours", from);
    const auto now = Clock::now();

    if (d->type == Type::HostAnnounce) {
        if (!d->ids_ok || d->id.empty()) return drop("announce without a host ID", from);
        return on_announce(d->id, d->announce_key, from, now);
    }
    if (auto hb = host_by_endpoint_.find(from); hb != host_by_endpoint_.end()) {
        // Hosts never send Hello; one "from" a host's own endpoint is forged or stray, and it
        // must not cost the host its entry.
        if (d->type == Type::Hello) return drop("hello from a host's endpoint", from);
        return on_host_datagram(n, *d, hb->second, hosts_.at(hb->second), now);
    }
    if (d->type == Type::Hello) return on_hello(n, *d, from, now);

    auto c = clients_.find(from);
    if (c == clients_.end()) return drop("unknown sender", from);
    auto h = hosts_.find(c->second.host_id);
    if (h == hosts_.end()) return drop("client's host is gone", from);
    // During a session only the accepted client speaks to the host: a stranger bound by its
    // own Hello cannot slip input or a paste into it. The last step of a handshake is not part
    // of any session and goes through: the host's own handshake decides on it (so the session's
    // client, restarted behind a new endpoint, gets back in without waiting for the old one to
    // fall silent).
    const bool handshake_step = static_cast<std::uint8_t>(d->type) == protocol::kTypeHelloFinish;
    if (h->second.accepted && *h->second.accepted != from && !handshake_step)
        return drop("not the client this host accepted", from);
    c->second.last_seen = now;
    h->second.last_sender = from;
    forward(n, h->second.endpoint);
}

void DatagramRouter::sweep(Clock::time_point now) {
    if (fleet_) fleet_->sweep(now);
    targets_per_address_.sweep(now);
    hellos_per_address_.sweep(now);
    // A session whose client fell silent loses its mark; the host decides anew.
    for (auto& [id, h] : hosts_) {
        if (h.accepted && !bound_to(h.accepted, id, now)) {
            info("session " + id + ": accepted client " + endpoint_text(*h.accepted) +
                 " fell silent");
            h.accepted.reset();
        }
        if (h.named && !bound_to(h.named, id, now)) h.named.reset();
    }
    std::erase_if(key_bindings_, [&](const auto& b) {
        return now - b.second.last_announce >= kKeyBindingLife;
    });
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        if (now - it->second.last_seen > seconds_of(ctx_.opt.host_ttl_s)) {
            if (host_log_.next())
                info("host " + it->first + " at " + endpoint_text(it->second.endpoint) +
                     " expired");
            remove_host(it++);
        } else {
            ++it;
        }
    }
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (now - it->second.last_seen > seconds_of(ctx_.opt.client_ttl_s)) {
            if (client_log_.next())
                info("client " + endpoint_text(it->first) + " of host " + it->second.host_id +
                     " expired");
            forget_client(it++);
        } else {
            ++it;
        }
    }
}

}  // namespace kelu::relay_server
