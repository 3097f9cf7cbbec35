/*
 * Builds and parses the payloads of the protocol's messages, one build and read pair for most
 * kinds. Builders lay out little-endian fields at fixed offsets in a zero-filled buffer; readers
 * check the length before touching a field and return nullopt for what they cannot accept. Several
 * readers also take shorter payloads and leave the later fields at their defaults. The code keeps
 * no state between calls, so each payload is handled on its own.
 */
#include "protocol/messages.h"

#include <algorithm>
#include <cstring>

#include "protocol/device_id.h"

namespace kelu::protocol {

namespace {

constexpr std::uint8_t kIdentityFormat = 2;
constexpr std::uint8_t kKindHandshake = 1;
constexpr std::uint8_t kKindReply = 0;
constexpr std::size_t kIdOffsetFirst = 2;
// The ID fields sit back to back, at bytes 2 to 13 and 14 to 25.
constexpr std::size_t kIdOffsetSecond = 2 + kIdFieldSize;  // 14

// The cast restores the sign: FF FF FF FF reads as -1.
std::int32_t read_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(read_le32(p)); }
std::int16_t read_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(read_le16(p)); }

// Format, kind, and up to two ID fields; the rest of `size` stays zero.
Bytes identity_payload(std::size_t size, std::uint8_t kind, std::string_view first,
                       std::optional<std::string_view> second) {
    // `size` must cover the fields written below: 14 bytes with one ID, 26 with two. Nothing here
    // checks it.
    Bytes out(size, 0);
    out[0] = kIdentityFormat;
    out[1] = kind;
    write_id_field(&out[kIdOffsetFirst], kIdFieldSize, first);
    if (second) write_id_field(&out[kIdOffsetSecond], kIdFieldSize, *second);
    return out;
}

std::string read_id(ByteView payload, std::size_t offset) {
    // No length check here: callers first make sure that offset + 12 bytes exist.
    return read_id_field(payload.data() + offset, kIdFieldSize);
}

// Digits (at most nine), then only zero bytes: the form write_id_field gives.
bool plain_id(ByteView payload, std::size_t offset) {
    // read_id() picks digits out of any bytes, so this tells whether the field held exactly that
    // ID. A field of zeros passes as an empty ID; "12", a zero, then "3" does not.
    const std::uint8_t* p = payload.data() + offset;
    std::size_t digits = 0;
    while (digits < kIdFieldSize && p[digits] >= '0' && p[digits] <= '9') ++digits;
    if (digits > kDeviceIdDigits) return false;
    for (std::size_t i = digits; i < kIdFieldSize; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Cuts UTF-8 text to at most `limit` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte dropped; while it continues a character, the cut moves back to
    // that character's start. "aé" is 61 C3 A9: a limit of 2 would split the é, so end goes to 1
    // and "a" remains.
    std::size_t end = limit;
    while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

// --- Hello / HelloAck / HostAnnounce -------------------------------------------------------

Bytes build_hello(std::string_view target_id, std::string_view client_id,
                  const HelloProofBytes& proof) {
    // The target comes first and the client second, the order read_hello() expects. The proof is
    // copied in as given.
    Bytes out = identity_payload(kHelloSize, kKindHandshake, target_id, client_id);
    std::copy(proof.begin(), proof.end(), out.begin() + kHelloProofOffset);
    return out;
}

// Accepts two lengths of greeting. 14 bytes, enough for the header and the first ID, give the
// target alone; from kHelloSize on, the client ID and proof are read too. plain_ids covers only
// the fields that were present.
std::optional<Hello> read_hello(ByteView payload) {
    if (payload.size() <= 13 || payload[1] != kKindHandshake) return std::nullopt;
    Hello hello;
    hello.target_id = read_id(payload, kIdOffsetFirst);
    hello.plain_ids = plain_id(payload, kIdOffsetFirst);
    if (payload.size() >= kHelloSize) {
        hello.client_id = read_id(payload, kIdOffsetSecond);
        // One malformed field is enough to clear the flag for both.
        hello.plain_ids = hello.plain_ids && plain_id(payload, kIdOffsetSecond);
        std::copy_n(payload.data() + kHelloProofOffset, kHelloProofSize, hello.proof.begin());
    }
    return hello;
}

// Same layout as the hello, but with the reply kind and the host's ID in first place.
Bytes build_hello_ack(std::string_view host_id, std::string_view client_id, std::uint8_t flags) {
    Bytes out = identity_payload(kHelloAckSize, kKindReply, host_id, client_id);
    out[kHelloAckFlagsOffset] = flags;
    return out;
}

std::optional<HelloAck> read_hello_ack(ByteView payload) {
    if (payload.size() < 46) return std::nullopt;
    HelloAck ack{read_id(payload, kIdOffsetFirst), {}, plain_id(payload, kIdOffsetFirst)};
    // A shorter reply still yields the host ID; client_id stays empty and flags keeps its default.
    if (payload.size() >= kHelloAckSize) {
        ack.client_id = read_id(payload, kIdOffsetSecond);
        ack.plain_ids = ack.plain_ids && plain_id(payload, kIdOffsetSecond);
        ack.flags = payload[kHelloAckFlagsOffset];
    }
    return ack;
}

Bytes build_host_announce(std::string_view host_id, const std::optional<AnnounceKey>& key) {
    // There is no second ID, so those bytes stay zero. Without a key its bytes stay zero too,
    // which read_host_announce() turns back into no key.
    Bytes out = identity_payload(kHostAnnounceSize, kKindReply, host_id, std::nullopt);
    if (key) std::copy(key->begin(), key->end(), out.begin() + kAnnounceKeyOffset);
    return out;
}

std::optional<HostAnnounce> read_host_announce(ByteView payload) {
    if (payload.size() <= 45) return std::nullopt;
    HostAnnounce a{read_id(payload, kIdOffsetFirst), plain_id(payload, kIdOffsetFirst), {}};
    AnnounceKey key{};
    std::copy_n(payload.data() + kAnnounceKeyOffset, kAnnounceKeySize, key.begin());
    // Key bytes that are all zero mean that none was announced, so a.key stays empty.
    if (std::any_of(key.begin(), key.end(), [](std::uint8_t b) { return b != 0; })) a.key = key;
    return a;
}

// --- ChunkRequest -------------------------------------------------------------------------

Bytes build_chunk_request(std::uint8_t frame_number, const std::vector<std::uint16_t>& indices) {
    // Indices beyond the limit are left out, so a caller with more must ask again for the rest. No
    // indices give an empty payload, which read_chunk_request() refuses.
    const std::size_t n = std::min(indices.size(), kMaxRequestedChunks);
    if (n == 0) return {};
    Bytes out(2 + 2 * n, 0);
    out[0] = frame_number;
    out[1] = static_cast<std::uint8_t>(n);
    // Indices start after the frame number and the count. Frame 7 with chunks 3 and 258 becomes 07
    // 02 03 00 02 01.
    for (std::size_t i = 0; i < n; ++i) write_le16(&out[2 + 2 * i], indices[i]);
    return out;
}

std::optional<ChunkRequest> read_chunk_request(ByteView payload) {
    if (payload.size() < 2) return std::nullopt;
    const std::size_t n = payload[1];
    // The count comes from the sender, so it is checked against the bytes really there: two
    // indices need 6. Extra bytes after them are ignored.
    if (n == 0 || n > kMaxRequestedChunks || payload.size() < 2 + 2 * n) return std::nullopt;
    ChunkRequest request;
    request.frame_number = payload[0];
    request.chunk_indices.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        request.chunk_indices.push_back(read_le16(payload.data() + 2 + 2 * i));
    return request;
}

// --- VideoChunk ---------------------------------------------------------------------------

std::size_t chunk_count_for(std::size_t frame_size, std::size_t data_per_chunk) {
    // 0 stands for a frame that cannot be sent: an empty one, no room for data, or too many
    // chunks. It also keeps the division below from dividing by zero.
    if (frame_size == 0 || data_per_chunk == 0) return 0;
    // Rounds up, so a partly filled last chunk counts: 2500 bytes at 1000 per chunk give 3499 /
    // 1000 = 3, and 2000 bytes give 2.
    const std::size_t count = (frame_size + data_per_chunk - 1) / data_per_chunk;
    // The count travels in 16 bits; a larger frame would wrap it and corrupt reassembly.
    return count > 0xFFFF ? 0 : count;
}

std::size_t video_chunk_count(std::size_t frame_size) {
    return chunk_count_for(frame_size, kVideoChunkData);
}

// Fills 16 bytes at `out`, which the caller must provide. The layout must stay in step with
// read_chunk_fields().
void write_video_chunk_header(std::uint8_t* out, std::uint8_t frame_number,
                              std::uint16_t chunk_index, std::uint16_t chunk_count,
                              std::uint32_t frame_size, std::uint16_t width, std::uint16_t height) {
    out[0] = kVideoChunkFormat;
    out[1] = frame_number;
    write_le16(out + 2, chunk_index);
    write_le16(out + 4, chunk_count);
    // Bytes 6 and 7 are not read back; they are zeroed because `out` may hold old data.
    write_le16(out + 6, 0);
    write_le32(out + 8, frame_size);
    write_le16(out + 12, width);
    write_le16(out + 14, height);
}

Bytes build_video_chunk(std::uint8_t frame_number, std::uint16_t chunk_index,
                        std::uint16_t chunk_count, std::uint32_t frame_size, std::uint16_t width,
                        std::uint16_t height, ByteView data) {
    Bytes out(kVideoChunkHeaderSize + data.size());
    write_video_chunk_header(out.data(), frame_number, chunk_index, chunk_count, frame_size, width,
                             height);
    // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(out.data() + kVideoChunkHeaderSize, data.data(), data.size());
    return out;
}

std::vector<Bytes> chunk_video_frame(ByteView jpeg, std::uint16_t width, std::uint16_t height,
                                     std::uint8_t frame_number) {
    std::vector<Bytes> chunks;
    // A frame that cannot be split has count 0, so this reserves nothing.
    chunks.reserve(video_chunk_count(jpeg.size()));
    for_each_video_chunk(jpeg, width, height, frame_number, [&](ByteView chunk) {
        // Copies the bytes, so each result owns its chunk and does not depend on the view passed
        // in.
        chunks.emplace_back(chunk.begin(), chunk.end());
        return true;
    });
    return chunks;
}

std::optional<VideoChunk> read_video_chunk(ByteView payload) {
    // 16 bytes reach to the end of the height field, the last one in the header.
    if (payload.size() <= 15 || payload[0] != kVideoChunkFormat) return std::nullopt;
    return read_chunk_fields(payload, kVideoChunkHeaderSize, kVideoChunkData);
}

// Parses the common chunk fields for any layout that begins with them: a longer header may follow,
// and the caller gives its size and the data share per chunk. The format byte is left to the
// caller, as read_video_chunk() shows.
std::optional<VideoChunk> read_chunk_fields(ByteView payload, std::size_t header_size,
                                            std::size_t data_per_chunk) {
    // Together the two tests keep the fixed fields below inside the payload.
    if (payload.size() < header_size || header_size < kVideoChunkHeaderSize) return std::nullopt;
    VideoChunk chunk;
    chunk.frame_number = payload[1];
    chunk.chunk_index = read_le16(&payload[2]);
    chunk.chunk_count = read_le16(&payload[4]);
    chunk.frame_size = read_le32(&payload[8]);
    chunk.width = read_le16(&payload[12]);
    chunk.height = read_le16(&payload[14]);
    if (chunk.chunk_count == 0 || chunk.frame_size == 0 || chunk.chunk_index >= chunk.chunk_count)
        return std::nullopt;
    // The layout fixes the rest: no more than a chunk's share of data, no frame larger than a
    // receiver accepts, and exactly as many chunks as the frame size needs.
    if (chunk.frame_size > kMaxVideoFrameBytes ||
        chunk.chunk_count != chunk_count_for(chunk.frame_size, data_per_chunk) ||
        payload.size() - header_size > data_per_chunk)
        return std::nullopt;
    // A view, not a copy: the payload must outlive the chunk that is returned.
    chunk.data = payload.subspan(header_size);
    return chunk;
}

// --- StreamSettings -----------------------------------------------------------------------

Bytes build_stream_settings(const StreamSettingsRequest& request) {
    Bytes out(kStreamSettingsSize, 0);
    out[0] = request.quality_preset;
    out[1] = static_cast<std::uint8_t>((request.adaptive_fps ? kStreamFlagAdaptiveFps : 0) |
                                       (request.auto_resolution ? kStreamFlagAutoResolution : 0) |
                                       (request.regions ? kStreamFlagRegions : 0));
    // Widths travel in 16 bits, so larger values would lose their upper bits.
    write_le16(&out[2], static_cast<std::uint16_t>(request.max_width));
    out[4] = static_cast<std::uint8_t>(request.jpeg_quality);
    // Raised to the minimum because requested_viewer_width() treats anything smaller as no request
    // at all.
    const int viewer =
        request.viewer_width < kMinViewerWidth ? kMinViewerWidth : request.viewer_width;
    write_le16(&out[6], static_cast<std::uint16_t>(viewer));
    return out;
}

std::optional<StreamSettings> read_stream_settings(ByteView payload) {
    // Four bytes hold the preset, the flags and the maximum width, the least that makes a request.
    if (payload.size() < 4) return std::nullopt;
    std::uint8_t record[kStreamSettingsSize] = {};
    // Shorter payloads are padded with zeros and longer ones cut, so the reads below need no
    // checks. A missing JPEG quality thus reads as 0, which resolve_stream_profile() takes as the
    // preset's own.
    std::memcpy(record, payload.data(), std::min(payload.size(), kStreamSettingsSize));
    StreamSettings s;
    s.quality_preset = record[0];
    s.flags = record[1];
    s.max_width = read_le16(&record[2]);
    s.jpeg_quality = record[4];
    s.viewer_width = read_le16(&record[6]);
    // Told apart from a width of 0: the field counts as present only when both bytes 6 and 7
    // arrived.
    s.has_viewer_width = payload.size() > 7;
    return s;
}

// Gives 0 for no usable request. The width counts only if it was sent, automatic resolution is on
// and it reaches the minimum.
std::uint16_t requested_viewer_width(const StreamSettings& s) {
    if (!s.has_viewer_width || !(s.flags & kStreamFlagAutoResolution) ||
        s.viewer_width < kMinViewerWidth)
        return 0;
    return s.viewer_width;
}

StreamProfile preset_profile(std::uint8_t quality_preset) {
    switch (quality_preset) {
        case 0:
            return {0, 95, 25};
        case 1:
            return {1280, 68, 22};
        case 2:
            return {1280, 62, 16};
        // Unknown presets are served like preset 2 rather than refused.
        default:
            return {1280, 62, 16};
    }
}

// Starts from the preset and lets each non-zero setting replace its value. Preset 1 with max_width
// 1920 and quality 0 gives width 1920 and the preset's quality. A 0 cannot override: it always
// means the preset's value.
StreamProfile resolve_stream_profile(const StreamSettings& settings) {
    StreamProfile p = preset_profile(settings.quality_preset);
    if (settings.max_width != 0) p.max_width = settings.max_width;
    if (settings.jpeg_quality != 0) p.jpeg_quality = settings.jpeg_quality;
    return p;
}

// --- InputEvents --------------------------------------------------------------------------

Bytes build_mouse_move(std::int32_t x, std::int32_t y) {
    Bytes out(9);
    out[0] = static_cast<std::uint8_t>(InputKind::MouseMove);
    // The cast to unsigned keeps the bits, so negative coordinates survive: -1 travels as FF FF FF
    // FF.
    write_le32(&out[1], static_cast<std::uint32_t>(x));
    write_le32(&out[5], static_cast<std::uint32_t>(y));
    return out;
}

Bytes build_mouse_button(std::int32_t x, std::int32_t y, std::uint8_t button, bool down) {
    // The first nine bytes are laid out as in a mouse move; button and state follow.
    Bytes out(11);
    out[0] = static_cast<std::uint8_t>(InputKind::MouseButton);
    write_le32(&out[1], static_cast<std::uint32_t>(x));
    write_le32(&out[5], static_cast<std::uint32_t>(y));
    out[9] = button;
    out[10] = down ? 1 : 0;
    return out;
}

Bytes build_wheel(std::int32_t delta) {
    Bytes out(5);
    out[0] = static_cast<std::uint8_t>(InputKind::Wheel);
    // Signed like the coordinates, so both scroll directions fit.
    write_le32(&out[1], static_cast<std::uint32_t>(delta));
    return out;
}

Bytes build_key(std::uint16_t key, bool down, std::uint8_t flags, std::uint16_t scan) {
    Bytes out(7);
    out[0] = static_cast<std::uint8_t>(InputKind::Key);
    write_le16(&out[1], key);
    out[3] = down ? 1 : 0;
    out[4] = flags;
    // The scan code comes last, after the flags, so readers can take the shorter forms of this
    // event.
    write_le16(&out[5], scan);
    return out;
}

Bytes build_relative_move(std::int16_t dx, std::int16_t dy) {
    Bytes out(5);
    out[0] = static_cast<std::uint8_t>(InputKind::RelativeMove);
    // Two 16-bit steps; read_i16() restores their signs.
    write_le16(&out[1], static_cast<std::uint16_t>(dx));
    write_le16(&out[3], static_cast<std::uint16_t>(dy));
    return out;
}

Bytes build_secure_attention() { return {static_cast<std::uint8_t>(InputKind::SecureAttention)}; }
Bytes build_lock() { return {static_cast<std::uint8_t>(InputKind::Lock)}; }

// Reads one event: the first byte picks the kind, and each kind has its own minimum length. Bytes
// beyond it are ignored, and fields that do not belong to the kind keep their defaults.
std::optional<InputEvent> read_input_event(ByteView r) {
    if (r.empty()) return std::nullopt;
    InputEvent e;
    e.kind = static_cast<InputKind>(r[0]);
    switch (e.kind) {
        case InputKind::MouseMove:
            // One kind byte and two 4-byte coordinates.
            if (r.size() < 9) return std::nullopt;
            e.x = read_i32(&r[1]);
            e.y = read_i32(&r[5]);
            return e;
        case InputKind::MouseButton:
            if (r.size() < 11) return std::nullopt;
            e.x = read_i32(&r[1]);
            e.y = read_i32(&r[5]);
            e.button = r[9];
            // Any non-zero byte counts as pressed, though the builder sends only 1.
            e.down = r[10] != 0;
            return e;
        case InputKind::Wheel:
            if (r.size() < 5) return std::nullopt;
            e.wheel_delta = read_i32(&r[1]);
            return e;
        case InputKind::Key:
            if (r.size() < 4) return std::nullopt;
            e.key = read_le16(&r[1]);
            e.down = r[3] != 0;
            // Older senders stop after the down byte: flags and scan code then read as 0.
            if (r.size() >= 5) e.key_flags = r[4];
            // The scan code needs both its bytes; with 5 or 6 in all, only the flags are taken.
            if (r.size() >= 7) e.scan = read_le16(&r[5]);
            return e;
        case InputKind::RelativeMove:
            if (r.size() < 5) return std::nullopt;
            e.dx = read_i16(&r[1]);
            e.dy = read_i16(&r[3]);
            return e;
        case InputKind::SecureAttention:
        case InputKind::Lock:
            return e;
    }
    // Reached for kind bytes without a case above, so an unknown event is refused, not guessed at.
    return std::nullopt;
}

// --- Ping / Pong --------------------------------------------------------------------------

Bytes build_ping() { return {}; }
Bytes build_pong() { return {}; }
// Any payload is accepted, even though the builders send none.
bool read_ping(ByteView) { return true; }
bool read_pong(ByteView) { return true; }

// --- ClipboardText ------------------------------------------------------------------------

Bytes build_clipboard_message(std::string_view text, bool paste) {
    // Too long a text is refused whole, not cut. The empty result is no valid message, since even
    // an empty text would need its flag byte.
    if (text.empty() || text.size() > kMaxClipboardText) return {};
    Bytes out(1 + text.size());
    out[0] = paste ? kClipboardFlagPaste : 0;
    std::memcpy(out.data() + 1, text.data(), text.size());
    return out;
}

std::optional<ClipboardText> read_clipboard_message(ByteView payload) {
    // The empty test must come first: size() - 1 would wrap around for an empty payload. A lone
    // flag byte passes and gives an empty text.
    if (payload.empty() || payload.size() - 1 > kMaxClipboardText) return std::nullopt;
    ClipboardText c;
    // Only this bit is looked at; others are ignored.
    c.paste = (payload[0] & kClipboardFlagPaste) != 0;
    c.text.assign(reinterpret_cast<const char*>(payload.data() + 1), payload.size() - 1);
    return c;
}

// --- CaptureFailed ------------------------------------------------------------------------

Bytes build_capture_failed(std::string_view why) {
    // An empty reason gives an empty payload, which read_capture_failed() refuses.
    const std::string_view cut = cut_utf8(why, kMaxCaptureFailureText);
    return Bytes(cut.begin(), cut.end());
}

std::optional<std::string> read_capture_failed(ByteView payload) {
    if (payload.empty() || payload.size() > kMaxCaptureFailureText) return std::nullopt;
    std::string why(reinterpret_cast<const char*>(payload.data()), payload.size());
    for (char& c : why) {
        const auto u = static_cast<unsigned char>(c);
        // Control characters become blanks, so "a\nb" reads "a b" and the text stays on one line.
        // Bytes from 0x80 up are kept, which leaves UTF-8 characters whole.
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return why;
}

// --- Bye ----------------------------------------------------------------------------------

Bytes build_bye(std::uint8_t reason, std::string_view text) {
    Bytes out(kByeSize, 0);
    out[0] = reason;
    // A normal goodbye carries no text: what the caller passed is dropped and the bytes stay zero.
    if (reason != kByeNormal) {
        // The message keeps its fixed size, with zeros after a shorter text.
        const std::string_view cut = cut_utf8(text, kByeTextCapacity);
        std::memcpy(out.data() + 1, cut.data(), cut.size());
    }
    return out;
}

Bye read_bye(ByteView payload) {
    Bye bye;
    // An empty payload still counts as a goodbye, with the default reason. The text is not read
    // here.
    if (!payload.empty()) bye.reason = payload[0];
    return bye;
}

// A goodbye with the refused client's ID appended. As the goodbye part comes first and unchanged,
// read_bye() gets the same reason from either form.
Bytes build_refusal(std::uint8_t reason, std::string_view text, std::string_view client_id) {
    const Bytes bye = build_bye(reason, text);
    Bytes out(kRefusalSize, 0);
    std::copy(bye.begin(), bye.end(), out.begin());
    write_id_field(out.data() + kByeSize, kIdFieldSize, client_id);
    return out;
}

std::string refused_client_id(ByteView payload) {
    // Empty for a goodbye without the ID field and for a field that is not a plain ID. A field of
    // zeros also gives empty text, so callers cannot tell these cases apart.
    if (payload.size() < kRefusalSize || !plain_id(payload, kByeSize)) return {};
    return read_id(payload, kByeSize);
}

}  // namespace kelu::protocol
