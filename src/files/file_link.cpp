#include "files/file_link.h"

#include <chrono>

#include "log/log.h"
#include "secure/channel_stream_cipher.h"

namespace kelu::files {

namespace {
constexpr const char* kComponent = "files";
// Between attempts to open the stream: short at first, then longer while it keeps failing.
constexpr int kFirstRetryMs = 300;
constexpr int kLongestRetryMs = 5000;
// How long a receive waits while nothing is to be written.
constexpr int kIdleWaitMs = 50;
// Messages read in a row before the next piece of data is written.
constexpr int kReadsPerRound = 64;
// Socket buffers of a file stream: room for a few dozen messages in flight.
constexpr int kSocketBuffer = 4 << 20;
}  // namespace

FileLink::FileLink(FileLinkPlace place, std::shared_ptr<secure::SecureChannel> channel,
                   std::optional<protocol::StreamTicket> ticket, EngineLinks engine)
    : place_(std::move(place)), channel_(std::move(channel)), ticket_(ticket) {
    stream_.set_purpose(protocol::StreamPurpose::File);
    // The board and the send function are the link's own and replace whatever the caller set. Both
    // refer to this object, so it has to stay at its address while the engine lives.
    engine.board = &board_;
    engine.send = [this](ByteView message) { return stream_.send_file_message(message); };
    engine_ = std::make_unique<TransferEngine>(std::move(engine));
}

FileLink::~FileLink() {
    // The stop flag is set first, or the loop would go on to open the closed stream again. The
    // join comes before the members the thread uses are destroyed.
    running_ = false;
    wake_.notify_all();
    stream_.close();
    if (thread_.joinable()) thread_.join();
    listener_.close();
}

bool FileLink::listen(std::string& error) { return listener_.open(place_.lan_port, error); }

void FileLink::start() {
    thread_ = std::thread([this] { run(); });
}

void FileLink::rekey(std::shared_ptr<secure::SecureChannel> channel,
                     std::optional<protocol::StreamTicket> ticket) {
    {
        std::lock_guard lock(mutex_);
        channel_ = std::move(channel);
        ticket_ = ticket;
        rekeyed_ = true;
    }
    wake_.notify_all();
}

void FileLink::move_relay(const net::Endpoint& file_port, std::uint16_t signaling_port) {
    {
        std::lock_guard lock(mutex_);
        place_.relay = file_port;
        place_.relay_signaling_port = signaling_port;
        rekeyed_ = true;  // opened again, at the new place
    }
    wake_.notify_all();
}

void FileLink::move_lan_peer(const net::Endpoint& peer) {
    {
        std::lock_guard lock(mutex_);
        place_.lan_peer = peer;
        rekeyed_ = true;  // opened again, from the new address
    }
    wake_.notify_all();
}

void FileLink::post(std::function<void(TransferEngine&)> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void FileLink::send_paths(std::vector<std::filesystem::path> paths) {
    post([this, paths = std::move(paths)](TransferEngine& engine) {
        std::string error;
        if (engine.send_paths(paths, error) != 0) return;
        // Nothing could be offered: the window says why.
        TransferView failed;
        failed.direction = Direction::Send;
        failed.error = error;
        failed.finished = true;
        board_.add(std::move(failed));
    });
}

void FileLink::fetch(std::vector<std::string> remote_paths) {
    post([paths = std::move(remote_paths)](TransferEngine& engine) { engine.fetch(paths); });
}

std::uint32_t FileLink::list(std::string remote_path) {
    // The number is drawn here and not in the job, so the caller has it at once and can match the
    // answer later. The counter is atomic because requests may come from several threads.
    const std::uint32_t request = next_listing_++;
    post([path = std::move(remote_path), request](TransferEngine& engine) {
        engine.list(path, request);
    });
    return request;
}

void FileLink::cancel(std::uint32_t transfer) {
    post([transfer](TransferEngine& engine) { engine.cancel(transfer); });
}

void FileLink::cancel_all() {
    post([](TransferEngine& engine) { engine.cancel_all(); });
}

void FileLink::run_jobs() {
    std::deque<std::function<void(TransferEngine&)>> jobs;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that the jobs run without the lock: a job may take long or post another
        // one, which then waits for the next round.
        jobs.swap(jobs_);
    }
    for (auto& job : jobs) job(*engine_);
}

bool FileLink::open_stream() {
    std::shared_ptr<secure::SecureChannel> channel;
    std::optional<net::Endpoint> relay;
    std::uint16_t signaling_port = 0;
    net::Endpoint lan_peer;
    {
        std::lock_guard lock(mutex_);
        channel = channel_;
        stream_.set_ticket(ticket_);
        rekeyed_ = false;
        relay = place_.relay;
        signaling_port = place_.relay_signaling_port;
        lan_peer = place_.lan_peer;
    }
    if (!channel) return false;  // file transfer needs an encrypted session
    stream_.set_cipher(std::make_shared<secure::ChannelStreamCipher>(channel));
    if (relay)
        return static_cast<bool>(
            stream_.connect(*relay, relay->port, place_.role, place_.session_id, signaling_port));
    if (place_.role == protocol::StreamRole::Client)
        return static_cast<bool>(stream_.connect(lan_peer, place_.lan_port, place_.role, {}, 0));
    std::uint8_t role = 0;
    const net::SocketHandle h = listener_.accept_from(lan_peer.address, kIdleWaitMs * 4, role);
    if (h == net::kInvalidSocket) return false;
    if (protocol::read_stream_role_byte(role) != protocol::StreamRole::Client) {
        stream_.adopt(h);
        stream_.close();
        return false;
    }
    stream_.adopt(h);
    return true;
}

void FileLink::run() {
    int retry_ms = kFirstRetryMs;
    bool was_open = false;
    protocol::Bytes message;
    while (running_) {
        run_jobs();
        bool rekeyed = false;
        {
            std::lock_guard lock(mutex_);
            rekeyed = rekeyed_;
        }
        if (rekeyed || stream_.refused_too_often()) stream_.close();
        if (!stream_.connected()) {
            if (was_open) log::log_message(log::LogLevel::Info, kComponent, "file stream dropped");
            was_open = false;
            if (!open_stream()) {
                std::unique_lock lock(mutex_);
                // The host's LAN side waited in accept already.
                const bool waited = place_.role == protocol::StreamRole::Host &&
                                    place_.lan_port != 0 && listener_.is_open();
                wake_.wait_for(lock, std::chrono::milliseconds(waited ? 0 : retry_ms),
                               [this] { return !running_ || rekeyed_; });
                retry_ms = std::min(retry_ms * 2, kLongestRetryMs);
                continue;
            }
            retry_ms = kFirstRetryMs;
            was_open = true;
            stream_.set_buffer_sizes(kSocketBuffer);
            log::log_message(log::LogLevel::Info, kComponent, "file stream open");
            engine_->on_stream_opened();
        }
        const bool writing = engine_->has_data();
        for (int i = 0; i < kReadsPerRound && running_; ++i) {
            if (!stream_.receive_file_message(message, i == 0 && !writing ? kIdleWaitMs : 0)) break;
            engine_->on_message(message);
        }
        if (writing && stream_.connected()) engine_->pump();
        if (stream_.connected() && !writing && stream_.is_broken()) stream_.close();
    }
}

}  // namespace kelu::files
