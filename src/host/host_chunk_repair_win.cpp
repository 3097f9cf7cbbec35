// Answering a LAN client's ChunkRequest: the chunks it lost of a frame are sent again from the
// last encoded picture, without capturing or encoding anything.
#include <algorithm>

#include "host/host_session_win.h"
#include "protocol/messages.h"

namespace kelu::host {

void HostSession::resend_requested_chunks(protocol::ByteView payload) {
    const auto request = protocol::read_chunk_request(payload);
    if (!request) return;
    client_asks_chunks_ = true;
    std::lock_guard<std::mutex> copy_lock(lan_copy_mutex_);
    if (last_jpeg_.empty() || last_jpeg_copies_ == 0) return;
    // Every copy of the last picture carries the same bytes under its own frame number; a
    // request for one of the recent ones is answered under the number asked for. Anything
    // older belongs to a picture that is gone (the client moves on to the next copy).
    const auto behind = static_cast<std::uint8_t>(last_copy_id_ - request->frame_number);
    if (behind >= std::min<std::uint32_t>(last_jpeg_copies_, 128)) return;
    const std::size_t count = protocol::video_chunk_count(last_jpeg_.size());
    std::uint8_t buffer[protocol::kVideoChunkSize];
    for (const std::uint16_t index : request->chunk_indices) {
        if (index >= count) continue;
        const std::size_t offset = std::size_t{index} * protocol::kVideoChunkData;
        const std::size_t n = std::min(protocol::kVideoChunkData, last_jpeg_.size() - offset);
        protocol::write_video_chunk_header(
            buffer, request->frame_number, index, static_cast<std::uint16_t>(count),
            static_cast<std::uint32_t>(last_jpeg_.size()), last_jpeg_w_, last_jpeg_h_);
        std::copy_n(last_jpeg_.data() + offset, n, buffer + protocol::kVideoChunkHeaderSize);
        send(static_cast<std::uint8_t>(protocol::MessageType::VideoChunk),
             protocol::ByteView(buffer, protocol::kVideoChunkHeaderSize + n),
             protocol::kTrafficVideo, protocol::kChannelVideo);
    }
}

}  // namespace kelu::host
