// The client's frame assembler on arbitrary chunk streams: the input is a run of records
// (1 byte of clock advance in milliseconds, 2 bytes of length, then that many payload bytes),
// each fed as one VideoChunk payload. Whatever arrives, the assembler must never crash, never
// hand over more bytes than it was sent, and its progress counters must stay consistent.
#include <chrono>
#include <cstdlib>

#include "client/frame_assembler.h"

using namespace kelu;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t fed = 0;
    std::size_t last_jpeg = 0;
    client::FrameAssembler assembler([&](protocol::ByteView jpeg, media::DecodedFrame& out) {
        last_jpeg = jpeg.size();
        out.width = out.height = 1;
        out.stride = 4;
        out.pixels.assign(4, 0);
        return true;
    });
    auto now = client::FrameAssembler::Clock::time_point{};
    media::DecodedFrame frame;
    std::size_t at = 0;
    while (at + 3 <= size) {
        now += std::chrono::milliseconds(data[at]);
        const std::size_t length = data[at + 1] | (std::size_t{data[at + 2]} << 8);
        at += 3;
        const std::size_t take = length < size - at ? length : size - at;
        fed += take;
        if (assembler.add_chunk({data + at, take}, frame, now)) {
            if (last_jpeg == 0 || last_jpeg > fed || frame.pixels.size() != 4) std::abort();
        }
        if (assembler.received_count() > assembler.expected_count()) std::abort();
        assembler.drop_if_stale(now);
        at += take;
    }
    return 0;
}
