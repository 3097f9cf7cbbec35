// Every session message reader on the same arbitrary payload. Accepted payloads must give
// fields that the matching builder writes back to an accepted payload with the same fields.
#include <cstdlib>
#include <cstring>

#include "protocol/device_id.h"
#include "protocol/messages.h"

using namespace kelu::protocol;

namespace {
// Aborts directly instead of using assert, so the checks also hold in builds that define NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}
// An ID passes when normalizing leaves it unchanged, meaning the reader already handed it out in
// its normal form. The length limit is an upper bound only.
bool is_id(const std::string& id) {
    return id.size() <= kDeviceIdDigits && normalize_device_id(id) == id;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Nothing here selects a message type: each reader gets the same bytes, and more than one may
    // accept them.
    const ByteView payload(data, size);

    if (const auto h = read_hello(payload)) {
        check(is_id(h->target_id) && is_id(h->client_id));
        const auto again = read_hello(build_hello(h->target_id, h->client_id));
        check(again && again->target_id == h->target_id && again->client_id == h->client_id);
    }
    if (const auto a = read_hello_ack(payload)) {
        check(is_id(a->host_id));
        check(read_hello_ack(build_hello_ack(a->host_id, ""))->host_id == a->host_id);
    }
    if (const auto a = read_host_announce(payload)) {
        check(is_id(a->host_id));
        check(read_host_announce(build_host_announce(a->host_id))->host_id == a->host_id);
    }
    if (const auto c = read_video_chunk(payload)) {
        // An index below the count also rules out a count of zero.
        check(c->chunk_index < c->chunk_count && c->frame_size != 0);
        // Comparing pointers proves that the data is a view into the input and not a copy. It must
        // begin right after the chunk header and take up the rest of the payload.
        check(c->data.data() == data + kVideoChunkHeaderSize &&
              c->data.size() == size - kVideoChunkHeaderSize);
        const Bytes rebuilt = build_video_chunk(c->frame_number, c->chunk_index, c->chunk_count,
                                                c->frame_size, c->width, c->height, c->data);
        const auto again = read_video_chunk(rebuilt);
        check(again && again->frame_size == c->frame_size && again->width == c->width);
    }
    if (const auto s = read_stream_settings(payload)) {
        check(size >= 4);
        const auto w = requested_viewer_width(*s);
        // Zero is allowed as a width of its own; other values must reach the minimum.
        check(w == 0 || w >= kMinViewerWidth);
        const StreamProfile p = resolve_stream_profile(*s);
        // Both must be positive for whatever settings a payload can carry, since the profile is
        // resolved from unfiltered input.
        check(p.jpeg_quality > 0 && p.frame_ms > 0);
    }
    if (const auto e = read_input_event(payload)) {
        Bytes rebuilt;
        // Each builder is given only the fields that its kind carries.
        switch (e->kind) {
            case InputKind::MouseMove:
                rebuilt = build_mouse_move(e->x, e->y);
                break;
            case InputKind::MouseButton:
                rebuilt = build_mouse_button(e->x, e->y, e->button, e->down);
                break;
            case InputKind::Wheel:
                rebuilt = build_wheel(e->wheel_delta);
                break;
            case InputKind::Key:
                rebuilt = build_key(e->key, e->down, e->key_flags, e->scan);
                break;
            case InputKind::RelativeMove:
                rebuilt = build_relative_move(e->dx, e->dy);
                break;
            case InputKind::SecureAttention:
                rebuilt = build_secure_attention();
                break;
            case InputKind::Lock:
                rebuilt = build_lock();
                break;
        }
        const auto again = read_input_event(rebuilt);
        // One comparison serves all kinds, so fields that a kind does not carry must match as
        // well. A Wheel event is rebuilt from wheel_delta alone, yet x and y have to read back
        // equal.
        check(again && again->kind == e->kind && again->x == e->x && again->y == e->y &&
              again->key == e->key && again->scan == e->scan && again->dx == e->dx);
    }
    // The results are dropped on purpose: these two calls only show that reading arbitrary bytes
    // neither crashes nor runs out of bounds.
    read_ping(payload);
    read_pong(payload);
    if (const auto c = read_clipboard_message(payload)) {
        // The text is the whole payload except one byte, so 6 bytes give 5 characters and a single
        // byte gives an empty text.
        check(c->text.size() + 1 == size);
        const Bytes rebuilt = build_clipboard_message(c->text, c->paste);
        // The builder returns nothing for an empty text, so there is no message to read back in
        // that case.
        check(c->text.empty() ? rebuilt.empty() : read_clipboard_message(rebuilt)->text == c->text);
    }
    const Bye bye = read_bye(payload);
    // This reader has no failure result. An empty payload gives reason 0, otherwise the first byte
    // is the reason and further bytes do not affect it.
    check(bye.reason == (size ? data[0] : 0));

    // Cutting the payload into chunks and reading them back gives the same bytes.
    if (size > 0 && size <= 4 * kVideoChunkData) {
        Bytes joined;
        // Reading data[0] relies on the size check above, which also limits the frame to four
        // chunks' worth of data.
        const auto chunks = chunk_video_frame(payload, 7, 9, data[0]);
        check(chunks.size() == video_chunk_count(size));
        for (const Bytes& chunk : chunks) {
            const auto c = read_video_chunk(chunk);
            // Each chunk states the size of the whole frame, not of its own piece.
            check(c && c->frame_size == size);
            // Joined in the order returned, so the final comparison also proves that the chunks
            // come out in frame order.
            joined.insert(joined.end(), c->data.begin(), c->data.end());
        }
        check(joined.size() == size && std::memcmp(joined.data(), data, size) == 0);
    }
    return 0;
}
