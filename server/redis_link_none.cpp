// The Redis link of a build without a Redis client: kelu-relay refuses --cluster there.
#include "redis_link.h"

namespace kelu::relay_server {

bool redis_link_available() { return false; }

RedisLink::~RedisLink() = default;
void RedisLink::start() {}
void RedisLink::stop() {}

void RedisLink::submit(std::vector<Command>, Done done) {
    asio::post(io_, [done = std::move(done)] { done(false, {}); });
}

}  // namespace kelu::relay_server
