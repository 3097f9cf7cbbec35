// Which end of a session a relay stream connection is: the role byte it sends first on the
// relay's video port and the role word of its registration line. One definition for the host,
// the client and the relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelu::protocol {

enum class StreamRole : std::uint8_t { Host, Client };

// 'H' / 'C'
constexpr std::uint8_t stream_role_byte(StreamRole role) {
    return role == StreamRole::Host ? 'H' : 'C';
}
// "VIDEO_HOST" / "VIDEO_CLIENT"
constexpr std::string_view stream_role_text(StreamRole role) {
    return role == StreamRole::Host ? "VIDEO_HOST" : "VIDEO_CLIENT";
}
constexpr std::optional<StreamRole> read_stream_role_byte(std::uint8_t byte) {
    if (byte == 'H') return StreamRole::Host;
    if (byte == 'C') return StreamRole::Client;
    return std::nullopt;
}
constexpr std::optional<StreamRole> read_stream_role_text(std::string_view text) {
    if (text == "VIDEO_HOST") return StreamRole::Host;
    if (text == "VIDEO_CLIENT") return StreamRole::Client;
    return std::nullopt;
}

}  // namespace kelu::protocol
