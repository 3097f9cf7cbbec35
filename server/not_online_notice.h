// The relay's answer to a Hello for an ID that no host holds: a Bye that tells the asker the
// device is not online, so its user learns it within a round trip instead of waiting.
#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>

#include <asio.hpp>

#include "protocol/bytes.h"
#include "relay_context.h"

namespace kelu::relay_server {

class NotOnlineNotice {
public:
    // Senders remembered at once; past this, senders not yet heard within the last second get
    // no answer until the table empties again (a spray from many ports earns nothing).
    static constexpr std::size_t kMaxSenders = 4096;
    static constexpr Clock::duration kPerSender = std::chrono::seconds(1);

    // The whole datagram to send back to `from`, or nothing when `from` had its answer less
    // than a second ago (or the table is full). The answer is shorter than the Hello it
    // answers, so it cannot amplify a forged sender's traffic.
    std::optional<protocol::Bytes> answer(const asio::ip::udp::endpoint& from,
                                          Clock::time_point now);
    // True (and counted) when `from` may have an answer now: none within the last second, and
    // room in the table. Every answer to a Hello's sender goes through here.
    bool due(const asio::ip::udp::endpoint& from, Clock::time_point now);
    // Sends the answer, if one is due, on the relay's UDP socket; nothing while the relay has
    // run less than `after_start` (it may not have heard every live host yet).
    void send(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& from,
              Clock::time_point now, Clock::duration after_start);

    std::size_t senders() const { return last_answer_.size(); }

private:
    const Clock::time_point started_ = Clock::now();
    std::unordered_map<asio::ip::udp::endpoint, Clock::time_point> last_answer_;
};

// The Bye datagram itself: reason "not online", sequence 0.
protocol::Bytes build_not_online_bye();

}  // namespace kelu::relay_server
