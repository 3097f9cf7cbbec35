// One side's file stream of an encrypted session and the thread that serves it: it opens the
// stream (through the relay's file port, registered with the session's ticket; on a LAN the
// client connects to the host's session port and the host accepts only its client's address),
// opens it again when it drops, and drives the transfer engine with what arrives. Requests of
// the person (send, fetch, list, cancel) are handed to that thread. Portable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "files/transfer_board.h"
#include "files/transfer_engine.h"
#include "net/endpoint.h"
#include "net/relay_stream.h"
#include "net/tcp_listener.h"
#include "protocol/relay_contract.h"
#include "secure/secure_channel.h"

namespace kelu::files {

struct FileLinkPlace {
    protocol::StreamRole role = protocol::StreamRole::Client;
    // Through a relay: its address with its file port, its signaling port, and the session's
    // ID there (the host's device ID).
    std::optional<net::Endpoint> relay;
    std::uint16_t relay_signaling_port = 0;
    std::string session_id;
    // On a LAN: the host's address and session port (client), or the client's address and the
    // port to listen on (host).
    net::Endpoint lan_peer;
    std::uint16_t lan_port = 0;
};

class FileLink {
public:
    // `engine.send` is the link's own; the rest comes from the caller.
    FileLink(FileLinkPlace place, std::shared_ptr<secure::SecureChannel> channel,
             std::optional<protocol::StreamTicket> ticket, EngineLinks engine);
    // Stops the thread and closes the stream.
    ~FileLink();
    FileLink(const FileLink&) = delete;
    FileLink& operator=(const FileLink&) = delete;

    // The host's side on a LAN: takes the session port for TCP; false with the cause.
    bool listen(std::string& error);
    void start();

    // New keys (the session resumed): the stream is opened again with them.
    void rekey(std::shared_ptr<secure::SecureChannel> channel,
               std::optional<protocol::StreamTicket> ticket);
    // The session goes on through another relay node: the stream is opened again there.
    void move_relay(const net::Endpoint& file_port, std::uint16_t signaling_port);
    // On a LAN the session's client came back from another address: the stream is opened
    // again from there (the host accepts it from that address only), and transfers go on.
    void move_lan_peer(const net::Endpoint& peer);

    // --- the person's requests, from any thread ---
    void send_paths(std::vector<std::filesystem::path> paths);
    void fetch(std::vector<std::string> remote_paths);
    // The number the answer will carry.
    std::uint32_t list(std::string remote_path);
    void cancel(std::uint32_t transfer);
    void cancel_all();

    TransferBoard& board() { return board_; }
    bool stream_open() const { return stream_.connected(); }

private:
    void run();
    bool open_stream();
    void post(std::function<void(TransferEngine&)> job);
    void run_jobs();

    FileLinkPlace place_;  // its relay fields and lan_peer guarded by mutex_
    TransferBoard board_;
    net::RelayStream stream_;
    net::TcpListener listener_;
    std::unique_ptr<TransferEngine> engine_;  // the link thread's only

    std::mutex mutex_;  // guards jobs_, channel_, ticket_, rekeyed_, place_.relay, place_.lan_peer
    std::condition_variable wake_;
    std::deque<std::function<void(TransferEngine&)>> jobs_;
    std::shared_ptr<secure::SecureChannel> channel_;
    std::optional<protocol::StreamTicket> ticket_;
    bool rekeyed_ = false;
    std::atomic<bool> running_{true};
    std::atomic<std::uint32_t> next_listing_{0x80000000u};  // apart from the engine's numbers
    std::thread thread_;
};

}  // namespace kelu::files
