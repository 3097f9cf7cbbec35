// Video pairing: connections on the video port wait for their registration and role byte, then
// join their session; the host's and the client's connection of one session are forwarded
// into each other byte for byte (each direction by its StreamForwarder). A side that leaves
// takes its partner with it unless both stand at a frame boundary; the sweep ends what waited
// too long, what stopped reading and what closed while parked.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay_context.h"
#include "relay_wire.h"
#include "stream_forwarder.h"

namespace kelu::relay_server {

using asio::ip::tcp;

struct Registration {
    std::string session_id;
    StreamRole role = StreamRole::Host;
    Clock::time_point expires;
    std::optional<protocol::StreamTicket> ticket;  // none from older peers
};

struct VideoConn {
    enum class State { AwaitRegistration, AwaitRole, Registered };

    explicit VideoConn(std::shared_ptr<StreamForwarder> s) : stream(std::move(s)) {}
    tcp::socket& socket() { return stream->socket(); }
    bool closed() const { return stream->closed(); }

    std::uint64_t id = 0;
    tcp::endpoint remote;
    State state = State::AwaitRegistration;
    std::string session_id;
    StreamRole role = StreamRole::Host;
    std::optional<protocol::StreamTicket> ticket;  // as registered
    Clock::time_point deadline;                    // registration / role byte / unpaired expiry
    std::uint8_t role_byte = 0;
    // The socket, and the forwarding of what it sends to the partner once paired.
    std::shared_ptr<StreamForwarder> stream;
};

struct Session {
    std::shared_ptr<VideoConn> host;
    std::shared_ptr<VideoConn> client;
    std::uint64_t bytes = 0;  // forwarded by its connections that have left

    std::shared_ptr<VideoConn>& slot(StreamRole r) { return r == StreamRole::Host ? host : client; }
    std::shared_ptr<VideoConn>& other(StreamRole r) {
        return r == StreamRole::Host ? client : host;
    }
};

class VideoPairing : public std::enable_shared_from_this<VideoPairing> {
public:
    // `purpose`: the port's streams (video and input, or files), as its log lines name them.
    VideoPairing(asio::io_context& io, RelayContext& ctx,
                 protocol::StreamPurpose purpose = protocol::StreamPurpose::Video);

    bool open(const tcp::endpoint& at, std::string& error);
    void start();
    void stop();
    void sweep(Clock::time_point now);

    // A registration accepted on the signaling port for the video connection `key` (the
    // registering address with the connection's local port). Empty when taken, else the refusal.
    std::string expect(const tcp::endpoint& key, Registration r);

    std::size_t registrations() const { return registrations_.size(); }
    std::size_t connections() const { return video_.size(); }
    std::size_t sessions() const { return sessions_.size(); }
    std::size_t paired_sessions() const;

private:
    void accept();
    void watch_unregistered(const std::shared_ptr<VideoConn>& c);
    void attach_registration(const std::shared_ptr<VideoConn>& c, const Registration& r);
    void join_session(const std::shared_ptr<VideoConn>& c);
    std::shared_ptr<VideoConn> partner_of(const VideoConn& c);
    // `cascade`: also judge whether the partner left behind can stay.
    void close_video(const std::shared_ptr<VideoConn>& c, const std::string& reason,
                     bool cascade = true);
    void check_parked(std::vector<std::pair<std::shared_ptr<VideoConn>, const char*>>& doomed);
    // "video" or "file", and "video VIDEO_HOST of session 123456789" or "file FILE_CLIENT of
    // session …", as the log names them.
    const char* kind() const;
    std::string named(const VideoConn& c) const;

    RelayContext& ctx_;
    const protocol::StreamPurpose purpose_;
    tcp::acceptor acceptor_;
    asio::steady_timer accept_retry_;

    std::unordered_map<tcp::endpoint, Registration> registrations_;
    std::unordered_map<tcp::endpoint, std::shared_ptr<VideoConn>> unregistered_;
    std::unordered_map<std::uint64_t, std::shared_ptr<VideoConn>> video_;
    std::unordered_map<std::string, Session> sessions_;
    ForwardingPools pools_;
    std::uint64_t next_id_ = 1;
    // Unregistered connections and unused registrations count against their address.
    AddressQuota waiting_per_address_;
    log::LogThrottle accept_fail_log_;
    PeriodThrottle early_close_log_;
};

}  // namespace kelu::relay_server
