// Which end of a session a relay stream connection is, and which of the session's two streams
// it carries: the role byte it sends first on the relay's video or file port and the role word
// of its registration line. One definition for the host, the client and the relay.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelu::protocol {

enum class StreamRole : std::uint8_t { Host, Client };
// The picture and input stream on the video port, or the file stream on the file port.
enum class StreamPurpose : std::uint8_t { Video, File };

// 'H' / 'C'
constexpr std::uint8_t stream_role_byte(StreamRole role) {
    return role == StreamRole::Host ? 'H' : 'C';
}
// "VIDEO_HOST" / "VIDEO_CLIENT"; "FILE_HOST" / "FILE_CLIENT" for the file stream
constexpr std::string_view stream_role_text(StreamRole role,
                                            StreamPurpose purpose = StreamPurpose::Video) {
    if (purpose == StreamPurpose::File) return role == StreamRole::Host ? "FILE_HOST" : "FILE_CLIENT";
    return role == StreamRole::Host ? "VIDEO_HOST" : "VIDEO_CLIENT";
}
constexpr std::optional<StreamRole> read_stream_role_byte(std::uint8_t byte) {
    if (byte == 'H') return StreamRole::Host;
    if (byte == 'C') return StreamRole::Client;
    return std::nullopt;
}
constexpr std::optional<StreamRole> read_stream_role_text(std::string_view text) {
    if (text == "VIDEO_HOST" || text == "FILE_HOST") return StreamRole::Host;
    if (text == "VIDEO_CLIENT" || text == "FILE_CLIENT") return StreamRole::Client;
    return std::nullopt;
}
constexpr StreamPurpose read_stream_purpose_text(std::string_view text) {
    return text.starts_with("FILE_") ? StreamPurpose::File : StreamPurpose::Video;
}

}  // namespace kelu::protocol
