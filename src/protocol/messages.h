// Payloads of the session messages: one build and one read operation per message type.
// Readers take the received payload view, never read past it, and return nothing when the
// payload fails the receiver's acceptance rule.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.h"

namespace kelu::protocol {

enum class MessageType : std::uint8_t {
    Hello = 1,
    HelloAck = 2,
    HostAnnounce = 3,
    VideoChunk = 16,
    StreamSettings = 17,
    ChunkRequest = 18,
    CaptureFailed = 19,
    VideoRegionChunk = 20,  // these three: protocol/video_messages.h
    VideoReport = 21,
    StreamState = 22,
    InputEvents = 32,
    Ping = 48,
    Pong = 49,
    ClipboardText = 80,
    Bye = 255,
};

// Header subfields senders use.
inline constexpr std::uint16_t kChannelSession = 2;
inline constexpr std::uint16_t kChannelVideo = 8;
inline constexpr std::uint16_t kChannelHostPing = 0;
inline constexpr std::uint16_t kTrafficDefault = 0;
inline constexpr std::uint16_t kTrafficVideo = 1;
inline constexpr std::uint16_t kTrafficInput = 2;

inline constexpr std::size_t kHelloSize = 58;
inline constexpr std::size_t kHelloAckSize = 58;
inline constexpr std::size_t kHostAnnounceSize = 46;
inline constexpr std::size_t kStreamSettingsSize = 8;
inline constexpr std::size_t kByeSize = 49;
inline constexpr std::size_t kByeTextCapacity = 47;
// The longest clipboard text a ClipboardText message carries (after its flags byte).
inline constexpr std::size_t kMaxClipboardText = 262144;
inline constexpr std::size_t kVideoChunkHeaderSize = 16;
inline constexpr std::size_t kVideoChunkSize = 900;
inline constexpr std::size_t kVideoChunkData = kVideoChunkSize - kVideoChunkHeaderSize;  // 884
// The largest JPEG frame a receiver accepts, in chunks on the LAN or on the relay stream.
inline constexpr std::uint32_t kMaxVideoFrameBytes = 16777216;
inline constexpr std::uint8_t kVideoChunkFormat = 3;
inline constexpr std::size_t kMaxInputRecord = 11;

// --- Hello (client -> host) ---------------------------------------------------------------
// The 32 bytes after the two IDs carry the client's proof of the unattended-access password;
// all zero when it has none. Hosts that do not check it ignore them.
inline constexpr std::size_t kHelloProofOffset = 26;
inline constexpr std::size_t kHelloProofSize = 32;
using HelloProofBytes = std::array<std::uint8_t, kHelloProofSize>;

struct Hello {
    std::string target_id;  // empty: any host may answer
    std::string client_id;  // empty when the payload is too short to carry one
    // Every ID field read held plain digits and then only zero bytes, as this program writes
    // them (the relay keys its tables by these IDs and routes nothing else).
    bool plain_ids = true;
    HelloProofBytes proof{};  // all zero unless the full 58 bytes carried one
};
Bytes build_hello(std::string_view target_id, std::string_view client_id,
                  const HelloProofBytes& proof = {});
[[nodiscard]] std::optional<Hello> read_hello(ByteView payload);

// --- HelloAck (host -> client) ------------------------------------------------------------
// Byte 26 (after the two IDs) carries feature flags; a host that sets none leaves it zero.
inline constexpr std::size_t kHelloAckFlagsOffset = 26;
// The host resends lost video chunks when asked with a ChunkRequest.
inline constexpr std::uint8_t kHelloAckFlagChunkRepair = 0x01;
// The host sends LAN pictures as region chunks to a client that asks for them (StreamSettings
// flag kStreamFlagRegions) and follows its VideoReports (protocol/video_messages.h).
inline constexpr std::uint8_t kHelloAckFlagRegions = 0x02;
// The host takes a file stream in an encrypted session (files sent to it, its files fetched).
inline constexpr std::uint8_t kHelloAckFlagFiles = 0x04;

struct HelloAck {
    std::string host_id;
    std::string client_id;   // the client answered; empty when the payload is under 58 bytes
    bool plain_ids = true;   // as for Hello
    std::uint8_t flags = 0;  // zero when the payload is under 58 bytes
    bool repairs_chunks() const { return (flags & kHelloAckFlagChunkRepair) != 0; }
    bool sends_regions() const { return (flags & kHelloAckFlagRegions) != 0; }
};
// This program's hosts repair chunks and send regions; `flags` 0 gives the plain
// acknowledgement.
inline constexpr std::uint8_t kHelloAckFlagsOfThisHost =
    kHelloAckFlagChunkRepair | kHelloAckFlagRegions;
Bytes build_hello_ack(std::string_view host_id, std::string_view client_id,
                      std::uint8_t flags = kHelloAckFlagsOfThisHost);
[[nodiscard]] std::optional<HelloAck> read_hello_ack(ByteView payload);

// --- HostAnnounce (host -> relay or client) ----------------------------------------------
// Bytes 26..41: the first 16 bytes of the host's device-key fingerprint (all zero from a host
// without a key), so that a relay can keep an ID with the device that first announced it.
inline constexpr std::size_t kAnnounceKeyOffset = 26;
inline constexpr std::size_t kAnnounceKeySize = 16;
using AnnounceKey = std::array<std::uint8_t, kAnnounceKeySize>;
struct HostAnnounce {
    std::string host_id;
    bool plain_ids = true;           // as for Hello
    std::optional<AnnounceKey> key;  // nothing when the bytes are all zero
};
Bytes build_host_announce(std::string_view host_id, const std::optional<AnnounceKey>& key = {});
[[nodiscard]] std::optional<HostAnnounce> read_host_announce(ByteView payload);

// --- VideoChunk (host -> client) -----------------------------------------------------------
struct VideoChunk {
    std::uint8_t frame_number = 0;
    std::uint16_t chunk_index = 0;
    std::uint16_t chunk_count = 0;
    std::uint32_t frame_size = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    ByteView data;  // points into the payload
};
// Number of chunks a frame of `frame_size` bytes needs; 0 when it cannot be chunked (empty,
// or more chunks than the 16-bit count can carry).
std::size_t video_chunk_count(std::size_t frame_size);
// The same for chunks of `data_per_chunk` data bytes each.
std::size_t chunk_count_for(std::size_t frame_size, std::size_t data_per_chunk);
// The VideoChunk header fields of a chunk whose header is `header_size` bytes and whose data
// is at most `data_per_chunk` bytes, under the acceptance rules of VideoChunk (format byte
// aside); `data` is the rest of the payload.
[[nodiscard]] std::optional<VideoChunk> read_chunk_fields(ByteView payload, std::size_t header_size,
                                                          std::size_t data_per_chunk);
// Cuts a JPEG frame into chunk payloads in index order. Empty for a frame that cannot be
// chunked (see video_chunk_count).
std::vector<Bytes> chunk_video_frame(ByteView jpeg, std::uint16_t width, std::uint16_t height,
                                     std::uint8_t frame_number);
// Same chunks handed one by one to `sink` from one reused buffer (no allocation per chunk).
// Stops and returns false when `sink` returns false or the frame cannot be chunked.
template <typename Sink>
bool for_each_video_chunk(ByteView jpeg, std::uint16_t width, std::uint16_t height,
                          std::uint8_t frame_number, Sink&& sink);
// One chunk payload; `data` must be the chunk's share of the frame.
Bytes build_video_chunk(std::uint8_t frame_number, std::uint16_t chunk_index,
                        std::uint16_t chunk_count, std::uint32_t frame_size, std::uint16_t width,
                        std::uint16_t height, ByteView data);
[[nodiscard]] std::optional<VideoChunk> read_video_chunk(ByteView payload);

// --- ChunkRequest (client -> host) ----------------------------------------------------------
// The chunks a client misses of a LAN frame, sent only to a host whose HelloAck carries
// kHelloAckFlagChunkRepair. Byte 0: frame number; byte 1: number of indices n (1..64); then n
// little-endian 16-bit chunk indices.
inline constexpr std::size_t kMaxRequestedChunks = 64;
struct ChunkRequest {
    std::uint8_t frame_number = 0;
    std::vector<std::uint16_t> chunk_indices;
};
// Empty when there is no index; at most kMaxRequestedChunks of them are taken.
Bytes build_chunk_request(std::uint8_t frame_number, const std::vector<std::uint16_t>& indices);
// Nothing for a count of 0 or over 64, or a payload shorter than its count says.
[[nodiscard]] std::optional<ChunkRequest> read_chunk_request(ByteView payload);

// --- StreamSettings (client -> host) -------------------------------------------------------
inline constexpr std::uint8_t kStreamFlagAdaptiveFps = 0x01;
inline constexpr std::uint8_t kStreamFlagAutoResolution = 0x02;
// The client takes LAN pictures as region chunks and sends VideoReports; only to a host whose
// HelloAck set kHelloAckFlagRegions.
inline constexpr std::uint8_t kStreamFlagRegions = 0x04;
inline constexpr std::uint16_t kMinViewerWidth = 640;

struct StreamSettings {
    std::uint8_t quality_preset = 0;
    std::uint8_t flags = 0;
    std::uint16_t max_width = 0;    // 0: not given
    std::uint8_t jpeg_quality = 0;  // 0: not given
    std::uint16_t viewer_width = 0;
    bool has_viewer_width = false;  // the payload carried all 8 bytes
};
struct StreamSettingsRequest {
    std::uint8_t quality_preset = 0;
    bool adaptive_fps = false;
    bool auto_resolution = false;
    int max_width = 0;     // low 16 bits are sent
    int jpeg_quality = 0;  // low 8 bits are sent
    int viewer_width = 0;  // raised to 640 when smaller
    bool regions = false;
};
Bytes build_stream_settings(const StreamSettingsRequest& request);
[[nodiscard]] std::optional<StreamSettings> read_stream_settings(ByteView payload);
// The viewer width the host should honour: only with all 8 bytes, the automatic-resolution
// flag and at least 640 pixels; otherwise 0.
std::uint16_t requested_viewer_width(const StreamSettings& settings);

// What a quality preset means to the host, before the explicit fields override it.
struct StreamProfile {
    int max_width = 1280;  // 0: no limit
    int jpeg_quality = 62;
    int frame_ms = 16;
    bool operator==(const StreamProfile&) const = default;
};
StreamProfile preset_profile(std::uint8_t quality_preset);
// Preset base values with a non-zero max width or JPEG quality taking their place.
StreamProfile resolve_stream_profile(const StreamSettings& settings);

// --- InputEvents (client -> host), also the body of a "KEIN" relay frame ------------------
enum class InputKind : std::uint8_t {
    MouseMove = 1,
    MouseButton = 2,
    Wheel = 3,
    Key = 4,
    RelativeMove = 5,
    SecureAttention = 16,
    Lock = 17,
};
inline constexpr std::uint8_t kKeyFlagExtended = 0x01;
inline constexpr std::uint8_t kKeyFlagScanCode = 0x02;
inline constexpr std::uint8_t kKeyFlagUnicode = 0x04;

struct InputEvent {
    InputKind kind = InputKind::MouseMove;
    std::int32_t x = 0;  // kinds 1 and 2
    std::int32_t y = 0;
    std::uint8_t button = 0;  // kind 2: 0 left, 1 right, 2 middle; others are the host's to drop
    bool down = false;        // kinds 2 and 4
    std::int32_t wheel_delta = 0;
    std::uint16_t key = 0;  // kind 4
    std::uint8_t key_flags = 0;
    std::uint16_t scan = 0;
    std::int16_t dx = 0;  // kind 5
    std::int16_t dy = 0;
};
Bytes build_mouse_move(std::int32_t x, std::int32_t y);
Bytes build_mouse_button(std::int32_t x, std::int32_t y, std::uint8_t button, bool down);
Bytes build_wheel(std::int32_t delta);
Bytes build_key(std::uint16_t key, bool down, std::uint8_t flags, std::uint16_t scan);
Bytes build_relative_move(std::int16_t dx, std::int16_t dy);
Bytes build_secure_attention();
Bytes build_lock();
// One record: unknown kinds and records shorter than their kind's minimum give nothing.
[[nodiscard]] std::optional<InputEvent> read_input_event(ByteView record);

// --- Ping and Pong (both ways): empty payloads --------------------------------------------
Bytes build_ping();
Bytes build_pong();
// Any payload is accepted; its bytes carry nothing.
bool read_ping(ByteView payload);
bool read_pong(ByteView payload);

// --- ClipboardText (both ways) -------------------------------------------------------------
inline constexpr std::uint8_t kClipboardFlagPaste = 0x01;
struct ClipboardText {
    bool paste = false;
    std::string text;  // UTF-8 as received
};
// One flags byte, then the text (no terminator). Empty for an empty text or one longer than
// kMaxClipboardText: such a text is not sent.
Bytes build_clipboard_message(std::string_view text, bool paste);
// Nothing for an empty payload or a text longer than kMaxClipboardText; the flags byte alone
// is an empty text.
[[nodiscard]] std::optional<ClipboardText> read_clipboard_message(ByteView payload);

// --- CaptureFailed (host -> client) --------------------------------------------------------
// The host cannot capture its screen: why, in words, for the viewer to show. Repeated while it
// lasts; pictures coming again end it. A receiver that does not know the type ignores it.
inline constexpr std::size_t kMaxCaptureFailureText = 160;
// The text (UTF-8, no terminator), cut to kMaxCaptureFailureText bytes at a character boundary.
Bytes build_capture_failed(std::string_view why);
// The text with control characters turned into blanks (it goes into a window title); nothing
// for an empty or overlong payload.
[[nodiscard]] std::optional<std::string> read_capture_failed(ByteView payload);

// --- Bye (both ways) -----------------------------------------------------------------------
inline constexpr std::uint8_t kByeNormal = 0;
inline constexpr std::uint8_t kByeRejected = 2;
inline constexpr std::uint8_t kByeBusy = 4;
// From the relay, never from a host: no host holds the ID a Hello named. Like every Bye before
// a session exists it ends nothing; the client keeps asking on its back-off and tells its user.
inline constexpr std::uint8_t kByeNotOnline = 3;
// From a host, before it asks its user whether to accept: the Hello arrived and a person
// decides. A HelloAck (accepted) or a Bye 2 (refused) follows.
inline constexpr std::uint8_t kByeAsking = 5;
inline constexpr std::string_view kByeRejectedText = "Connection rejected";
inline constexpr std::string_view kByeBusyText = "Host busy \xE2\x80\x94 remote session active";
inline constexpr std::string_view kByeNotOnlineText = "Device not online";
inline constexpr std::string_view kByeAskingText = "Asking the user";
// The text is cut to 47 bytes (at a character boundary); with reason 0 it is left all zero.
Bytes build_bye(std::uint8_t reason, std::string_view text);
struct Bye {
    std::uint8_t reason = kByeNormal;
};
// Always accepted: an empty payload reads as reason 0.
Bye read_bye(ByteView payload);
// A refusal (reason 2 or 4) from a host may name the client it answers in a 12-byte ID field
// after the 49 bytes, so that a relay hands it to that client and no other. Receivers that
// read only the 49 bytes are not affected.
inline constexpr std::size_t kRefusalSize = kByeSize + 12;
Bytes build_refusal(std::uint8_t reason, std::string_view text, std::string_view client_id);
// The client a refusal names: empty when the payload carries no plain ID there.
std::string refused_client_id(ByteView payload);

// --- template body --------------------------------------------------------------------------
void write_video_chunk_header(std::uint8_t* out, std::uint8_t frame_number,
                              std::uint16_t chunk_index, std::uint16_t chunk_count,
                              std::uint32_t frame_size, std::uint16_t width, std::uint16_t height);

// Cuts `jpeg` into chunks of a `header_size`-byte header (written by
// write_header(buffer, index, count)) and at most kVideoChunkSize - header_size data bytes.
template <typename WriteHeader, typename Sink>
bool for_each_chunk(ByteView jpeg, std::size_t header_size, WriteHeader&& write_header,
                    Sink&& sink) {
    const std::size_t data = kVideoChunkSize - header_size;
    const std::size_t count = chunk_count_for(jpeg.size(), data);
    if (count == 0) return false;
    std::uint8_t buffer[kVideoChunkSize];
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * data;
        const std::size_t n = std::min(data, jpeg.size() - offset);
        write_header(buffer, static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(count));
        std::copy_n(jpeg.data() + offset, n, buffer + header_size);
        if (!sink(ByteView(buffer, header_size + n))) return false;
    }
    return true;
}

template <typename Sink>
bool for_each_video_chunk(ByteView jpeg, std::uint16_t width, std::uint16_t height,
                          std::uint8_t frame_number, Sink&& sink) {
    return for_each_chunk(
        jpeg, kVideoChunkHeaderSize,
        [&](std::uint8_t* out, std::uint16_t index, std::uint16_t count) {
            write_video_chunk_header(out, frame_number, index, count,
                                     static_cast<std::uint32_t>(jpeg.size()), width, height);
        },
        sink);
}

}  // namespace kelu::protocol
