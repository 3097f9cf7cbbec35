// Housekeeping: the periodic sweep that expires what fell silent, and the summary line.
#pragma once

#include <memory>
#include <string>

#include "datagram_router.h"
#include "relay_context.h"
#include "signaling.h"
#include "video_pairing.h"

namespace kelu::relay_server {

class Housekeeping : public std::enable_shared_from_this<Housekeeping> {
public:
    Housekeeping(asio::io_context& io, RelayContext& ctx, DatagramRouter& router,
                 Signaling& signaling, VideoPairing& pairing, VideoPairing& files);

    void start();
    void stop();
    RelayStats stats() const;
    std::string summary_line() const;
    void log_stats();

private:
    void schedule_sweep();
    void schedule_summary();
    void schedule_stats();

    RelayContext& ctx_;
    DatagramRouter& router_;
    Signaling& signaling_;
    VideoPairing& pairing_;
    VideoPairing& files_;
    asio::steady_timer sweep_timer_;
    asio::steady_timer summary_timer_;
    asio::steady_timer stats_timer_;
    RelayStats last_stats_;  // as of the last stats line
};

}  // namespace kelu::relay_server
