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
    send_last_picture_chunks(request->frame_number, &request->chunk_indices);
    std::size_t bytes = 0;
    const std::size_t data = last_place_ ? protocol::kRegionChunkData : protocol::kVideoChunkData;
    for (const std::uint16_t index : request->chunk_indices) {
        const std::size_t offset = std::size_t{index} * data;
        if (offset < last_jpeg_.size()) bytes += std::min(data, last_jpeg_.size() - offset);
    }
    std::lock_guard<std::mutex> lock(rate_mutex_);
    rate_.on_sent(now_ms(), bytes, request->frame_number, false, false);
}

}  // namespace kelu::host
