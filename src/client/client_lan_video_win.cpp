// ClientSession's LAN pictures: chunks assembled into a JPEG, decoded on a thread of their own
// and shown; lost chunks asked for again from a host that answers such requests.
#include <windows.h>
#include <objbase.h>

#include "client/client_output.h"
#include "client/client_session_win.h"

namespace kelu::client {

using log::LogLevel;
using protocol::MessageType;

void ClientSession::on_video_chunk(protocol::ByteView payload) {
    if (relay_mode()) return;  // the picture comes on the relay stream
    const std::uint32_t packets = udp_packets_.fetch_add(1) + 1;
    if (packets == 1) {
        log_info("UDP video packets received");
    } else if (udp_frames_decoded_.load() == 0 && packets % 200 == 0) {
        log_line(LogLevel::Warn, "UDP video packets received but no complete frames yet");
    }
    std::uint16_t width = 0, height = 0;
    if (!assembler_.add_chunk_jpeg(payload, lan_jpeg_, width, height)) return;
    lan_decoder_.submit(lan_jpeg_, width, height);  // decoded and presented on its own thread
}

void ClientSession::present_lan_picture(DecodedFrame& picture) {
    links_.window.ensure(static_cast<int>(picture.width), static_cast<int>(picture.height));
    links_.window.present_swap(picture);  // no copy: the decoder gets the previous buffer back
    if (udp_frames_decoded_.fetch_add(1) + 1 == 1) log_info("UDP video frame decoded");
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
