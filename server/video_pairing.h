// Video pairing: connections on the video port wait for their registration and role byte, then
// join their session; the host's and the client's connection of one session are forwarded
// into each other byte for byte.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "relay_context.h"
#include "relay_wire.h"
#include "splice_forwarder.h"

namespace kelu::relay_server {

using asio::ip::tcp;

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
    // in flight, so an idle session costs no buffer memory; without a partner nothing is read
    // at all and the bytes wait in the kernel.
    std::vector<std::uint8_t> buffer;
    std::size_t held = 0;
    std::size_t sent = 0;
    std::size_t asked = 0;  // what the read that filled `buffer` asked for
    bool waiting_read = false;
    bool parked = false;  // unpaired with bytes waiting unread: watched for its peer closing
    bool writing = false;
    Clock::time_point last_progress;  // of the write under way
    std::size_t partner_queue = 0;    // the partner's unsent bytes when last looked at

    // Fast forwarding: the frames read from this connection so far (headers pass through the
    // buffer, long bodies are spliced past it), and while a splice turn runs the pipe that
    // holds its `held - sent` bytes.
    FrameTracker incoming;
    SplicePipe pipe;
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

class VideoPairing : public std::enable_shared_from_this<VideoPairing> {
public:
    VideoPairing(asio::io_context& io, RelayContext& ctx);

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
    void arm_read(const std::shared_ptr<VideoConn>& c);
    void on_readable(const std::shared_ptr<VideoConn>& c);
    void watch_unpaired(const std::shared_ptr<VideoConn>& c);
    void resume(const std::shared_ptr<VideoConn>& c);
    void try_forward(const std::shared_ptr<VideoConn>& c);
    void write_more(const std::shared_ptr<VideoConn>& c, const std::shared_ptr<VideoConn>& p);
    // `cascade`: also judge whether the partner left behind can stay.
    void close_video(const std::shared_ptr<VideoConn>& c, const std::string& reason,
                     bool cascade = true);
    void release_buffer(VideoConn& c);
    // Fast forwarding (video_splice.cpp). splice_turn: true when it took this read turn.
    bool splice_turn(const std::shared_ptr<VideoConn>& c);
    void splice_more(const std::shared_ptr<VideoConn>& c, const std::shared_ptr<VideoConn>& p);
    void splice_done(const std::shared_ptr<VideoConn>& c);
    std::size_t copy_read_limit(VideoConn& c);
    void drop_pipe(VideoConn& c);
    void check_parked(std::vector<std::pair<std::shared_ptr<VideoConn>, const char*>>& doomed);
    bool stalled(VideoConn& c, const VideoConn& partner, Clock::time_point now);

    RelayContext& ctx_;
    tcp::acceptor acceptor_;
    asio::steady_timer accept_retry_;

    std::unordered_map<tcp::endpoint, Registration> registrations_;
    std::unordered_map<tcp::endpoint, std::shared_ptr<VideoConn>> unregistered_;
    std::unordered_map<std::uint64_t, std::shared_ptr<VideoConn>> video_;
    std::unordered_map<std::string, Session> sessions_;
    std::vector<std::vector<std::uint8_t>> spare_buffers_;
    PipePool pipes_;
    bool splicing_ = false;  // fast forwarding of streams is on and has not failed
    std::uint64_t next_id_ = 1;
    // Unregistered connections and unused registrations count against their address.
    AddressQuota waiting_per_address_;
    log::LogThrottle accept_fail_log_;
    PeriodThrottle early_close_log_;
};

}  // namespace kelu::relay_server
