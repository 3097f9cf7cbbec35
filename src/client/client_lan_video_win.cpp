// ClientSession's LAN pictures: chunks assembled into a JPEG, decoded on a thread of their own
// and shown, regions pasted into the key picture they build on; lost chunks asked for again
// from a host that answers such requests.
#include <windows.h>
#include <objbase.h>

#include "client/client_output.h"
#include "client/client_session_win.h"
#include "client/stream_frame.h"

namespace kelu::client {

using log::LogLevel;
using protocol::MessageType;

bool ClientSession::note_lan_chunk(protocol::ByteView payload, std::size_t header_size) {
    if (relay_mode()) return false;  // the picture comes on the relay stream
    const std::uint32_t packets = udp_packets_.fetch_add(1) + 1;
    if (packets == 1) {
        log_info("UDP video packets received");
    } else if (udp_frames_decoded_.load() == 0 && packets % 200 == 0) {
        log_line(LogLevel::Warn, "UDP video packets received but no complete frames yet");
    }
    if (payload.size() > header_size) {
        note_lan_burst(payload[1], payload.size() - header_size, false);
        note_video_bytes(payload.size() - header_size, payload[1], false);
    }
    return true;
}

void ClientSession::on_video_chunk(protocol::ByteView payload) {
    if (!note_lan_chunk(payload, protocol::kVideoChunkHeaderSize)) return;
    std::uint16_t width = 0, height = 0;
    if (!assembler_.add_chunk_jpeg(payload, lan_jpeg_, width, height)) return;
    note_lan_burst(payload[1], 0, true);
    report_soon_.store(true);
    lan_decoder_.submit(lan_jpeg_, width, height);  // decoded and presented on its own thread
}

void ClientSession::on_region_chunk(protocol::ByteView payload) {
    if (!note_lan_chunk(payload, protocol::kRegionChunkHeaderSize)) return;
    protocol::RegionPlacement place;
    if (!assembler_.add_region_chunk_jpeg(payload, lan_jpeg_, place, Clock::now())) return;
    note_lan_burst(payload[1], 0, true);
    report_soon_.store(true);
    lan_decoder_.submit(lan_jpeg_, place.width, place.height, place);
}

void ClientSession::present_lan_picture(DecodedFrame& picture,
                                        const FrameDecoder::Placement& place) {
    if (!place) {
        links_.window.ensure(static_cast<int>(picture.width), static_cast<int>(picture.height));
        links_.window.present_swap(picture);  // no copy: the decoder gets the previous buffer back
    } else if (place->key) {
        // Kept: the regions that follow are pasted into it.
        links_.window.ensure(static_cast<int>(picture.width), static_cast<int>(picture.height));
        std::lock_guard<std::mutex> lock(frame_mutex_);
        std::swap(frame_, picture);
        lan_base_ = place->base;
        lan_has_base_ = true;
        links_.window.present(frame_);
    } else if (!paste_lan_region(picture, *place)) {
        // Its key picture was lost: the host sends a new one when the report asks.
        need_key_.store(true);
        links_.wake();
        return;
    }
    note_picture_shown();
    if (udp_frames_decoded_.fetch_add(1) + 1 == 1) log_info("UDP video frame decoded");
}

bool ClientSession::paste_lan_region(const DecodedFrame& region,
                                     const protocol::RegionPlacement& place) {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    if (!lan_has_base_ || lan_base_ != place.base ||
        !paste_region(frame_, region, place.x, place.y, place.full_width, place.full_height)) {
        return false;
    }
    links_.window.present(frame_);
    return true;
}

FrameDecoder::ThreadHooks ClientSession::com_thread_hooks() {
    // The decoders use the imaging component, which needs COM on their thread.
    static thread_local bool com_started = false;
    return {[] { com_started = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); },
            [] {
                if (com_started) CoUninitialize();
            }};
}

void ClientSession::request_lost_chunks(Clock::time_point now) {
    std::uint8_t frame = 0;
    if (!live() || relay_mode() ||
        !assembler_.take_repair_request(now, frame, lost_chunks_, protocol::kMaxRequestedChunks)) {
        return;
    }
    send(MessageType::ChunkRequest, protocol::build_chunk_request(frame, lost_chunks_));
}

}  // namespace kelu::client
