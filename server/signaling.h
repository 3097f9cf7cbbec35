// Signaling: one short TCP connection per stream registration. A registration line names a
// session and a role; the relay checks who may register it and hands it to video pairing.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "datagram_router.h"
#include "relay_context.h"
#include "relay_wire.h"
#include "video_pairing.h"

namespace kelu::relay_server {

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

class Signaling : public std::enable_shared_from_this<Signaling> {
public:
    // `files` pairs the file streams (FILE_HOST / FILE_CLIENT registrations) as `pairing`
    // pairs the video streams.
    Signaling(asio::io_context& io, RelayContext& ctx, DatagramRouter& router,
              VideoPairing& pairing, VideoPairing& files);

    bool open(const tcp::endpoint& at, std::string& error);
    void start();
    void stop();
    void sweep(Clock::time_point now);

private:
    void accept();
    void read(const std::shared_ptr<SignalConn>& c);
    void answer(const std::shared_ptr<SignalConn>& c, std::string reply);
    void close(const std::shared_ptr<SignalConn>& c);
    std::string handle_register(const SignalConn& c, std::string_view line);

    RelayContext& ctx_;
    DatagramRouter& router_;
    VideoPairing& pairing_;
    VideoPairing& files_;
    tcp::acceptor acceptor_;
    asio::steady_timer accept_retry_;
    std::unordered_map<std::uint64_t, std::shared_ptr<SignalConn>> connections_;
    std::uint64_t next_id_ = 1;
    AddressQuota per_address_;
    log::LogThrottle accept_fail_log_;
};

}  // namespace kelu::relay_server
