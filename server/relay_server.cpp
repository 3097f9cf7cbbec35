#include "relay_server.h"

#include "protocol/relay_contract.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "datagram_router.h"
#include "housekeeping.h"
#include "redis_link.h"
#include "relay_context.h"
#include "relay_log.h"
#include "signaling.h"
#include "video_pairing.h"

namespace kelu::relay_server {

void info(const std::string& m) { relay_log(log::LogLevel::Info, m); }
void warn(const std::string& m) { relay_log(log::LogLevel::Warn, m); }

namespace {

// Connections may use the process's descriptor limit less a reserve for the listeners, the
// log and the moment between accepting a connection and refusing it.
std::size_t descriptor_budget(std::size_t reserve) {
#ifndef _WIN32
    // The soft limit counts. A limit of 1024 with a reserve of 64 leaves 960; a limit at or below
    // the reserve gives 0, where the unsigned subtraction would wrap to a huge budget.
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        return lim.rlim_cur > reserve ? static_cast<std::size_t>(lim.rlim_cur) - reserve : 0;
#else
    (void)reserve;
#endif
    // No known limit: on Windows, when getrlimit() fails, or when the limit is infinite.
    return SIZE_MAX;
}

}  // namespace

// The four parts share one context and one event loop. Each completion handler holds its own
// part alive; after stop() every handler returns at once.
class RelayServer::Impl {
public:
    Impl(asio::io_context& io, RelayOptions o)
        : ctx(std::move(o)),
          router(std::make_shared<DatagramRouter>(io, ctx)),
          pairing(std::make_shared<VideoPairing>(io, ctx)),
          files(std::make_shared<VideoPairing>(io, ctx, protocol::StreamPurpose::File)),
          signaling(std::make_shared<Signaling>(io, ctx, *router, *pairing, *files)),
          housekeeping(
              std::make_shared<Housekeeping>(io, ctx, *router, *signaling, *pairing, *files)) {}

    RelayContext ctx;
    std::shared_ptr<DatagramRouter> router;
    std::shared_ptr<VideoPairing> pairing;
    std::shared_ptr<VideoPairing> files;  // the file streams, paired as the video streams are
    std::shared_ptr<Signaling> signaling;
    std::shared_ptr<Housekeeping> housekeeping;
};

RelayServer::RelayServer(asio::io_context& io, RelayOptions options)
    : impl_(std::make_shared<Impl>(io, std::move(options))) {}

// Stops without the closing log line; after stop() this does nothing.
RelayServer::~RelayServer() { stop_quietly(); }

bool RelayServer::start(std::string& error) {
    RelayContext& ctx = impl_->ctx;
    const RelayOptions& opt = ctx.opt;
    asio::error_code ec;
    // The overload with an error code reports a bad address through `error` instead of throwing.
    const asio::ip::address address = asio::ip::make_address(opt.bind_address, ec);
    if (ec) {
        error = "invalid bind address: " + opt.bind_address;
        return false;
    }
    if (!protocol::is_relay_udp_port(opt.udp_port)) {
        error = "UDP port must lie in " + std::to_string(protocol::kMinRelayUdpPort) + ".." +
                std::to_string(protocol::kMaxRelayUdpPort) +
                " so that port-1, port+1 and port+2 exist";
        return false;
    }
    // Checked before a socket is opened, so that a build without Redis refuses to start rather
    // than serve as a single relay.
    if (!opt.cluster.empty() && !redis_link_available()) {
        error = "this build of kelu-relay has no Redis client: --cluster is not available";
        return false;
    }
    const asio::ip::udp::endpoint udp_ep(address, opt.udp_port);
    const asio::ip::tcp::endpoint sig_ep(address, protocol::relay_signaling_port(opt.udp_port));
    const asio::ip::tcp::endpoint vid_ep(address, protocol::relay_video_port(opt.udp_port));
    const asio::ip::tcp::endpoint file_ep(address, protocol::relay_file_port(opt.udp_port));
    // Opened in turn up to the first failure, whose reason stays in `error`. The cleanup then
    // stops all parts, including those not opened yet, and leaves the context marked as stopped;
    // start() does not clear that mark.
    if (!impl_->router->open(udp_ep, error) || !impl_->signaling->open(sig_ep, error) ||
        !impl_->pairing->open(vid_ep, error) || !impl_->files->open(file_ep, error)) {
        stop_quietly();
        return false;
    }
    // Set before the parts start, so that they begin with the final figure.
    ctx.descriptor_budget = descriptor_budget(opt.descriptor_reserve);
    impl_->router->start();
    impl_->signaling->start();
    impl_->pairing->start();
    impl_->files->start();
    impl_->housekeeping->start();
    info("listening on " + opt.bind_address + ": UDP " + std::to_string(udp_ep.port()) +
         ", signaling TCP " + std::to_string(sig_ep.port()) + ", video TCP " +
         std::to_string(vid_ep.port()) + ", file TCP " + std::to_string(file_ep.port()));
    return true;
}

void RelayServer::stop_quietly() {
    RelayContext& ctx = impl_->ctx;
    if (ctx.stopped) return;
    // Set before the parts are stopped, so that a second call returns at once and handlers that
    // still run find it set.
    ctx.stopped = true;
    impl_->router->stop();
    impl_->signaling->stop();
    impl_->pairing->stop();
    impl_->files->stop();
    impl_->housekeeping->stop();
}

void RelayServer::stop() {
    // Tested here too, or a second stop() would log the shutdown again.
    if (impl_->ctx.stopped) return;
    // The summary is taken while the parts are still running, before stopping them can change its
    // figures.
    info("shutting down: " + impl_->housekeeping->summary_line());
    stop_quietly();
}

RelayStats RelayServer::stats() const { return impl_->housekeeping->stats(); }

void RelayServer::log_stats() { impl_->housekeeping->log_stats(); }

void RelayServer::clear_key_bindings() { impl_->router->clear_key_bindings(); }

}  // namespace kelu::relay_server
