// The Redis link of a build without a Redis client: kelu-relay refuses --cluster there.
#include "redis_link.h"

namespace kelu::relay_server {

bool redis_link_available() { return false; }

RedisLink::RedisLink(asio::io_context& io, std::string host, std::uint16_t port,
                     std::string claim_script, StateChange on_state)
    : io_(io),
      host_(std::move(host)),
      port_(port),
      claim_script_(std::move(claim_script)),
      on_state_(std::move(on_state)) {}

RedisLink::~RedisLink() = default;
void RedisLink::start() {}
void RedisLink::stop() {}

void RedisLink::submit(std::vector<Command>, Done done) {
    asio::post(io_, [done = std::move(done)] { done(false, {}); });
}

}  // namespace kelu::relay_server
