/*
 * Turns host announces and Hellos into pipelined Redis commands, and their replies into datagrams
 * or hook calls. An announce makes a claim due, a short timer sends the due claims together, and
 * the reply settles whether this node owns the ID. A Hello is answered from a one-second cache or
 * parked until its lookup returns. The generation number read along the way tells when bindings
 * were cleared. Pending callbacks hold a shared pointer to the object, so a shared_ptr must own it
 * before start() is called.
 */
#include "fleet_directory.h"

#include "not_online_notice.h"
#include "protocol/packet.h"
#include "protocol/relay_contract.h"
#include "protocol/relay_fleet.h"
#include "relay_log.h"
#include "relay_options.h"

namespace kelu::relay_server {

namespace {

// Claims of new hosts and lookups go out this soon; refreshes ride along.
constexpr auto kFlushDelay = std::chrono::milliseconds(50);
// What a lookup said stays good this long.
constexpr auto kKnownFor = std::chrono::seconds(1);
// Together these bound what waiting Hellos can hold in memory: at most 4096 x 8 = 32768 askers.
constexpr std::size_t kMaxWaitingIds = 4096;
constexpr std::size_t kMaxAskersPerId = 8;
// A binding ends after a day without announces, as on a single relay.
constexpr int kBindingLifeSeconds = 24 * 3600;

// Takes the ID for this node unless Redis binds it to another device key. KEYS: the owner key,
// the generation key. ARGV: ID, owner value, lease in ms, device key (32 hex digits, or empty
// from an older host), binding life in s. Returns {1, generation} or {0, generation, key}.
constexpr std::string_view kClaimScript = R"(
local gen = redis.call('GET', KEYS[2]) or '0'
local bkey = 'kelu:key:' .. gen .. ':' .. ARGV[1]
local bound = redis.call('GET', bkey)
if bound and bound ~= ARGV[4] then return {0, gen, bound} end
if ARGV[4] ~= '' then redis.call('SET', bkey, ARGV[4], 'EX', ARGV[5]) end
redis.call('SET', KEYS[1], ARGV[2], 'PX', ARGV[3])
return {1, gen}
)";

protocol::Bytes datagram(std::uint8_t type, const protocol::Bytes& payload) {
    return protocol::PacketBuilder()
        .set_type(type)
        .set_channel(protocol::kChannelSession)
        .set_traffic_class(protocol::kTrafficDefault)
        .build_with(payload);
}

// The generation comes as text from GET and the claim script but as an integer from INCR;
// comparing it as text needs one form for both.
std::string reply_text(const RedisReply& r) {
    return r.kind == RedisReply::Kind::Integer ? std::to_string(r.integer) : r.text;
}

}  // namespace

// The state callback captures plain `this` because shared_from_this() cannot work until a
// shared_ptr owns the object.
FleetDirectory::FleetDirectory(asio::io_context& io, RelayContext& ctx, Hooks hooks)
    : ctx_(ctx), hooks_(std::move(hooks)), flush_timer_(io), generation_timer_(io) {
    const auto redis = parse_redis_url(ctx.opt.cluster);
    // answer() splits this value at its first space, so a node name must not contain one.
    owner_value_ = ctx.opt.node_name + " " + ctx.opt.advertise;
    link_ = std::make_unique<RedisLink>(
        io, redis ? redis->host : std::string(), redis ? redis->port : 6379,
        std::string(kClaimScript),
        [this](bool up, const std::string& cause) { on_state(up, cause); });
}

FleetDirectory::~FleetDirectory() { stop(); }

void FleetDirectory::start() {
    info("fleet: node " + ctx_.opt.node_name + " advertised as " + ctx_.opt.advertise +
         ", directory " + ctx_.opt.cluster);
    link_->start();
    schedule_generation_check();
}

// A one-shot timer that arms itself again: with a lease of 30 s the generation is read every 10 s.
void FleetDirectory::schedule_generation_check() {
    generation_timer_.expires_after(seconds_of(ctx_.opt.lease_s / 3));
    generation_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
        if (ec || self->ctx_.stopped) return;
        self->link_->submit({{"GET", std::string(kKeyGenKey)}},
                            [self](bool ok, std::vector<RedisReply> replies) {
                                // A failed read leaves the known generation alone, so an outage is
                                // not taken for a clearing.
                                if (self->ctx_.stopped || !ok || replies.empty() ||
                                    replies[0].kind == RedisReply::Kind::Error)
                                    return;
                                // The key is missing until the first INCR. The claim script reads
                                // that as '0' too, and the two must agree or the difference would
                                // look like a clearing.
                                self->take_generation(replies[0].kind == RedisReply::Kind::Nil
                                                          ? std::string("0")
                                                          : reply_text(replies[0]));
                            });
        // Armed without waiting for the reply, so a slow or lost one cannot end the polling.
        self->schedule_generation_check();
    });
}

// The generation wait holds a pointer to this object and renews itself, so cancelling it is what
// lets the object be released. A handler already queued when the timer is cancelled sees no error
// and relies on ctx_.stopped instead.
void FleetDirectory::stop() {
    flush_timer_.cancel();
    generation_timer_.cancel();
    if (link_) link_->stop();
}

// Nothing is claimed from here when the link comes up: zeroing `sent` only lets the next announce
// of each host past the refresh check in announced().
void FleetDirectory::on_state(bool up, const std::string& cause) {
    if (ctx_.stopped) return;
    up_ = up;
    // Once per change, never per datagram.
    if (up) {
        info("fleet: directory " + ctx_.opt.cluster + " reachable");
        // Ownership is rebuilt from what announces here: every host is claimed again.
        for (auto& [id, c] : claims_) c.sent = {};
    } else {
        warn("fleet: directory " + ctx_.opt.cluster + " unreachable (" + cause +
             "); serving this node's hosts and sessions, retrying");
    }
}

void FleetDirectory::announced(const std::string& id,
                               const std::optional<protocol::AnnounceKey>& key, bool fresh,
                               Clock::time_point now) {
    Claim& c = claims_[id];
    c.announced = now;
    // Refreshed every third of the lease: two refreshes may be lost before the lease ends.
    if (!fresh && c.sent != Clock::time_point{} && now - c.sent < seconds_of(ctx_.opt.lease_s / 3))
        return;
    // Set when the claim is queued, not when Redis replies, so announces in between do not queue
    // it again. take_claims() zeroes it if the claim fails.
    c.sent = now;
    // Keyed by ID: a second announce before the flush replaces the key, and one claim goes out
    // with the latest.
    due_claims_[id] = key;
    schedule_flush();
}

void FleetDirectory::place(const std::string& id, const asio::ip::udp::endpoint& from,
                           bool follows_redirect, Clock::time_point now) {
    const Asker asker{from, follows_redirect};
    if (const auto k = known_.find(id); k != known_.end() && now < k->second.until)
        return answer(id, asker, k->second.owner);
    auto w = waiting_.find(id);
    if (w == waiting_.end()) {
        // Only an ID without a lookup under way is turned away here; Hellos for IDs already
        // waiting still join them.
        if (waiting_.size() >= kMaxWaitingIds) return;  // the asker retries
        w = waiting_.emplace(id, std::vector<Asker>{}).first;
        to_look_up_.push_back(id);
    }
    // An asker past the eighth gets nothing from this lookup, but its next Hello can be served
    // from known_.
    if (w->second.size() < kMaxAskersPerId) w->second.push_back(asker);
    // An empty list means this ID's lookup is already with the link, and its reply will serve the
    // asker just added.
    if (to_look_up_.empty() || lookups_posted_) return;
    // Every lookup of this turn of the loop goes in one pipeline.
    lookups_posted_ = true;
    asio::post(flush_timer_.get_executor(), [self = shared_from_this()] {
        self->lookups_posted_ = false;
        if (!self->ctx_.stopped) self->flush_lookups();
    });
}

void FleetDirectory::flush_lookups() {
    if (to_look_up_.empty()) return;
    std::vector<std::string> ids;
    // The IDs leave the list but stay in waiting_, so a Hello that arrives before the reply joins
    // its askers instead of asking twice.
    ids.swap(to_look_up_);
    std::vector<RedisLink::Command> commands;
    commands.reserve(ids.size());
    for (const std::string& id : ids)
        commands.push_back({"GET", std::string(kOwnerKeyPrefix) + id});
    lookups_ += ids.size();
    // Replies are matched to IDs by position, which is why the callback keeps its own copy of the
    // list in command order.
    link_->submit(std::move(commands), [self = shared_from_this(), ids](
                                           bool ok, std::vector<RedisReply> replies) {
        if (self->ctx_.stopped) return;
        const auto now = Clock::now();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const auto w = self->waiting_.find(ids[i]);
            if (w == self->waiting_.end()) continue;
            // The askers are moved out and the entry erased before anyone is answered; from then
            // on a Hello for this ID uses the cache or starts a new lookup.
            const std::vector<Asker> askers = std::move(w->second);
            self->waiting_.erase(w);
            // Failures are not cached, so the next Hello asks Redis again.
            if (!ok || i >= replies.size() || replies[i].kind == RedisReply::Kind::Error) {
                for (const Asker& a : askers) self->answer(ids[i], a, std::nullopt);
                continue;
            }
            std::optional<std::string> owner;
            if (replies[i].kind == RedisReply::Kind::Text) owner = replies[i].text;
            // An ID nobody holds is cached as well, as an empty owner, so retries for an offline
            // host also cost no more than one lookup a second.
            self->known_[ids[i]] = Known{owner.value_or(std::string()), now + kKnownFor};
            for (const Asker& a : askers) self->answer(ids[i], a, owner.value_or(std::string()));
        }
    });
}

// `owner`: nullopt when the directory could not be asked; empty when nobody holds the ID.
void FleetDirectory::answer(const std::string& id, const Asker& asker,
                            const std::optional<std::string>& owner) {
    if (!owner) {
        return hooks_.answer(asker.from,
                             datagram(static_cast<std::uint8_t>(protocol::MessageType::Bye),
                                      protocol::build_bye(protocol::kByeDirectoryDown,
                                                          protocol::kByeDirectoryDownText)));
    }
    // "n2 HOST:PORT" gives node "n2" and the address after the space. Without a space the whole
    // text is the node, no address is parsed, and the client hears "not online".
    const std::size_t space = owner->find(' ');
    const std::string node = owner->substr(0, space);
    const auto address = space == std::string::npos
                             ? std::nullopt
                             : protocol::parse_node_address(owner->substr(space + 1));
    // Nobody, this node (the host has left it), or a client that cannot follow: not online here.
    if (owner->empty() || node == ctx_.opt.node_name || !address || !asker.follows_redirect)
        return hooks_.answer(asker.from, build_not_online_bye());
    const auto payload = protocol::build_relay_redirect({id, address->address, address->udp_port});
    if (!payload) return hooks_.answer(asker.from, build_not_online_bye());
    // Counted only once the redirect payload has been built, so the fallbacks to "not online" are
    // left out.
    ++redirects_;
    hooks_.answer(asker.from, datagram(protocol::kTypeRelayRedirect, *payload));
}

void FleetDirectory::schedule_flush() {
    // The first due claim fixes the time of the flush. Setting the timer again for later ones
    // would cancel the wait, and steady announces could put the flush off without end.
    if (flush_scheduled_) return;
    flush_scheduled_ = true;
    flush_timer_.expires_after(kFlushDelay);
    flush_timer_.async_wait([self = shared_from_this()](asio::error_code ec) {
        self->flush_scheduled_ = false;
        if (!ec && !self->ctx_.stopped) self->flush();
    });
}

void FleetDirectory::flush() {
    if (due_claims_.empty()) return;
    std::vector<std::string> ids;
    std::vector<RedisLink::Command> commands;
    // PX takes whole milliseconds: a lease of 1.5 s becomes "1500".
    const std::string lease_ms = std::to_string(static_cast<long long>(ctx_.opt.lease_s * 1000));
    for (const auto& [id, key] : due_claims_) {
        ids.push_back(id);
        // The order is fixed by the script, which reads by position: the number of keys, the two
        // keys, then ARGV[1] to ARGV[5].
        commands.push_back({"CLAIM", "2", std::string(kOwnerKeyPrefix) + id,
                            std::string(kKeyGenKey), id, owner_value_, lease_ms,
                            key ? protocol::stream_ticket_text(*key) : std::string(),
                            std::to_string(kBindingLifeSeconds)});
    }
    // Claims are not kept for a retry: one that fails is queued again by its host's next announce.
    due_claims_.clear();
    link_->submit(std::move(commands),
                  [self = shared_from_this(), ids](bool ok, std::vector<RedisReply> replies) {
                      if (!self->ctx_.stopped) self->take_claims(ids, ok, replies);
                  });
}

void FleetDirectory::take_claims(const std::vector<std::string>& ids, bool ok,
                                 const std::vector<RedisReply>& replies) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // sweep() may have dropped the host while the claim was under way.
        const auto c = claims_.find(ids[i]);
        if (c == claims_.end()) continue;
        // A claim that failed says nothing about ownership, so `owned` and the count stay as they
        // were.
        if (!ok || i >= replies.size() || replies[i].kind != RedisReply::Kind::Array ||
            replies[i].items.size() < 2) {
            // Claimed again with the next announce.
            c->second.sent = {};
            if (ok && i < replies.size() && claim_log_.next())
                warn("fleet: claim of host " + ids[i] + " failed: " + replies[i].text);
            continue;
        }
        const auto& r = replies[i].items;
        // Taken before the refusal below, so the hook for a clearing runs ahead of a refusal that
        // came in the same reply.
        take_generation(reply_text(r[1]));
        const bool taken = r[0].kind == RedisReply::Kind::Integer && r[0].integer == 1;
        // The count moves only when ownership flips. Adding the largest size_t wraps round to
        // subtracting one: 5 becomes 4.
        if (taken != c->second.owned) owned_ += taken ? 1 : static_cast<std::size_t>(-1);
        c->second.owned = taken;
        if (taken) continue;
        const auto bound =
            r.size() > 2 ? protocol::read_stream_ticket_text(r[2].text) : std::nullopt;
        if (bound) hooks_.refused(ids[i], *bound);
    }
}

// The first generation seen is only stored, since there is nothing to compare it with. After that
// any difference counts, not just a rise: "3" to "4" runs the hook, and so does "3" to "0".
void FleetDirectory::take_generation(const std::string& gen) {
    if (generation_ && *generation_ != gen) {
        info("fleet: key bindings were cleared in the directory");
        hooks_.bindings_cleared();
    }
    generation_ = gen;
}

// No binding is deleted. The generation is part of each binding's key, so going from 4 to 5 makes
// the script look under new names, while the old keys expire by themselves.
void FleetDirectory::clear_bindings() {
    link_->submit({{"INCR", std::string(kKeyGenKey)}},
                  [self = shared_from_this()](bool ok, std::vector<RedisReply> replies) {
                      if (self->ctx_.stopped) return;
                      if (!ok || replies.empty() || replies[0].kind != RedisReply::Kind::Integer) {
                          warn(
                              "fleet: the directory's key bindings could not be cleared now; "
                              "send SIGHUP again once it is reachable");
                          return;
                      }
                      // Our own clearing needs no second round.
                      self->generation_ = std::to_string(replies[0].integer);
                      info("fleet: cleared the key bindings of every node");
                  });
}

void FleetDirectory::sweep(Clock::time_point now) {
    std::erase_if(known_, [now](const auto& k) { return now >= k.second.until; });
    // A host not claimed for a whole lease has left this node (its lease has run out).
    std::erase_if(claims_, [&](const auto& c) {
        // Measured from the latest announce, not the latest claim sent. Nothing is sent to Redis,
        // where the owner key runs out unrefreshed.
        const bool gone = now - c.second.announced > seconds_of(ctx_.opt.lease_s);
        // The owned flag goes with the entry, so the count must be corrected here.
        if (gone && c.second.owned) --owned_;
        return gone;
    });
}

}  // namespace kelu::relay_server
