/*
 * Builds the Bye sent to an asker whose target is not online and limits how often each sender gets
 * one. send() applies the start-up delay, answer() asks due() for leave, and only then is the
 * datagram built.
 */
#include "not_online_notice.h"

#include "protocol/messages.h"
#include "protocol/packet.h"

namespace kelu::relay_server {

protocol::Bytes build_not_online_bye() {
    return protocol::PacketBuilder()
        .set_type(static_cast<std::uint8_t>(protocol::MessageType::Bye))
        .set_channel(protocol::kChannelSession)
        .set_traffic_class(protocol::kTrafficDefault)
        .build_with(protocol::build_bye(protocol::kByeNotOnline, protocol::kByeNotOnlineText));
}

// A true result records the answer, so asking twice for one Hello refuses the second time.
bool NotOnlineNotice::due(const asio::ip::udp::endpoint& from, Clock::time_point now) {
    if (const auto it = last_answer_.find(from); it != last_answer_.end()) {
        // A refusal leaves the stored time alone: after an answer at 0 s, Hellos at 0.4 s and 0.9
        // s get nothing and one at 1.0 s is answered.
        if (now - it->second < kPerSender) return false;
        it->second = now;
        return true;
    }
    if (last_answer_.size() >= kMaxSenders) {
        std::erase_if(last_answer_,
                      [now](const auto& entry) { return now - entry.second >= kPerSender; });
        if (last_answer_.size() >= kMaxSenders) return false;
    }
    last_answer_.emplace(from, now);
    return true;
}

std::optional<protocol::Bytes> NotOnlineNotice::answer(const asio::ip::udp::endpoint& from,
                                                       Clock::time_point now) {
    if (!due(from, now)) return std::nullopt;
    return build_not_online_bye();
}

void NotOnlineNotice::send(asio::ip::udp::socket& socket, const asio::ip::udp::endpoint& from,
                           Clock::time_point now, Clock::duration after_start) {
    // Checked before answer(), so a Hello in this period does not use up its sender's second.
    if (now - started_ < after_start) return;
    const auto bye = answer(from, now);
    if (!bye) return;
    asio::error_code ec;
    // A full send queue loses the answer, as the network itself might; the asker retries.
    socket.send_to(asio::buffer(*bye), from, 0, ec);
}

}  // namespace kelu::relay_server
