/*
 * Seals and opens datagrams and stream frames, each with a counter sent in clear that also makes
 * the nonce. Sealing takes the next counter, lays out the message and encrypts it in place;
 * opening checks the counter, decrypts into a kept buffer and only then records the counter.
 * Datagrams, video and files share one key per direction, so their counter ranges must stay apart
 * or a nonce would repeat. Refused stream frames add to a session-wide count, while refused
 * datagrams are just dropped.
 */
#include "secure/secure_channel.h"

#include <array>
#include <cstring>

#include "crypto/aead.h"
#include "crypto/noise_cipher_state.h"

namespace kelu::secure {

namespace {
// Stands in for the payload while the builder writes the header; overwritten at once.
const std::array<std::uint8_t, protocol::kMaxPayload> kBlankPayload{};
constexpr std::size_t kClearStreamPrefix = 8;  // magic and length: what the relay reads
}  // namespace

SecureChannel::SecureChannel(const SessionKeys& keys, Side side)
    : send_key_(side == Side::Client ? keys.client_to_host : keys.host_to_client),
      receive_key_(side == Side::Client ? keys.host_to_client : keys.client_to_host) {}

// The buffers can still hold the last opened text, so they are wiped along with the keys.
SecureChannel::~SecureChannel() {
    crypto::wipe(send_key_);
    crypto::wipe(receive_key_);
    crypto::wipe(datagram_buffer_);
    crypto::wipe(video_in_.buffer);
    crypto::wipe(file_in_.buffer);
}

Bytes SecureChannel::seal_datagram(const protocol::PacketBuilder& header, std::uint8_t inner_type,
                                   ByteView inner_payload) {
    if (inner_payload.size() > kMaxSealedInnerPayload) return {};
    // Taken atomically, so parallel callers never share a nonce; a later failure skips the number
    // instead of giving it back.
    const std::uint64_t n = datagram_counter_.fetch_add(1);
    if (n >= kStreamCounterStart) return {};
    protocol::PacketBuilder b = header;
    b.set_type(kTypeSealed);
    const std::size_t payload_size = kSealedOverhead + inner_payload.size();
    // The header must be final before sealing, because its bytes are authenticated as associated
    // data.
    Bytes out = b.build_with(ByteView(kBlankPayload.data(), payload_size));
    if (out.empty()) return {};
    std::uint8_t* p = out.data() + protocol::kHeaderSize;
    write_le64(p, n);
    std::uint8_t* text = p + kCounterSize;
    text[0] = inner_type;
    if (!inner_payload.empty()) std::memcpy(text + 1, inner_payload.data(), inner_payload.size());
    if (!crypto::aead_seal_into(send_key_, crypto::noise_nonce(n),
                                ByteView(out.data(), protocol::kHeaderSize),
                                ByteView(text, 1 + inner_payload.size()), text))
        return {};
    return out;
}

std::optional<OpenedDatagram> SecureChannel::open_datagram(ByteView datagram) {
    const auto packet = protocol::parse_packet(datagram);
    if (!packet || packet->header.type != kTypeSealed) return std::nullopt;
    const ByteView payload = packet->payload;
    if (payload.size() < kSealedOverhead) return std::nullopt;
    const std::uint64_t n = read_le64(payload.data());
    // Replays are dropped before any decryption; counters from 2^63 up belong to stream frames
    // under the same key.
    if (n >= kStreamCounterStart || !window_.may_accept(n)) return std::nullopt;
    const ByteView sealed = payload.subspan(kCounterSize);
    datagram_buffer_.resize(sealed.size());
    if (!crypto::aead_open_into(receive_key_, crypto::noise_nonce(n),
                                datagram.first(protocol::kHeaderSize), sealed,
                                datagram_buffer_.data()))
        return std::nullopt;
    window_.accept(n);
    const std::size_t text = sealed.size() - crypto::kAeadTagSize;
    // The first opened byte is the inner type and the payload follows, so an opened text of 1 byte
    // means an empty payload.
    return OpenedDatagram{packet->header, datagram_buffer_[0],
                          ByteView(datagram_buffer_.data() + 1, text - 1)};
}

Bytes SecureChannel::seal_stream_frame(net::RelayFrameKind kind, const std::uint16_t values[6],
                                       ByteView data) {
    const std::size_t header_size = net::relay_header_size(kind);
    const std::size_t fields = header_size - kClearStreamPrefix;
    // If the kind had 12 field bytes, 100 bytes of data would make a body of kCounterSize + 112 +
    // kAeadTagSize. The limit is tested before a counter is taken, so an oversized frame uses
    // none.
    const std::size_t body = kCounterSize + fields + data.size() + crypto::kAeadTagSize;
    if (body > net::relay_length_limit(kind)) return {};
    const bool file = kind == net::RelayFrameKind::File;
    const std::uint64_t n = (file ? file_counter_ : stream_counter_).fetch_add(1);
    // Each stream stays in its own range (a wrap is never reached in practice).
    if (file ? n < kFileCounterStart : (n < kStreamCounterStart || n >= kFileCounterStart))
        return {};
    Bytes out(header_size + body, 0);
    const std::uint16_t zeros[6] = {};
    // The clear header shows only magic and body length; the zeros keep the values from the relay,
    // and the opening side refuses a header where those bytes are not zero.
    net::write_relay_frame_header(out.data(), kind, static_cast<std::uint32_t>(body), zeros);
    std::uint8_t* p = out.data() + header_size;
    write_le64(p, n);
    std::uint8_t* text = p + kCounterSize;
    // The real header fields: written where a clear frame has them, then moved inside.
    std::uint8_t real[net::kRelayMaxHeaderSize] = {};
    // The length of 0 does not matter, as only the bytes after the clear prefix are copied.
    net::write_relay_frame_header(real, kind, 0, values);
    std::memcpy(text, real + kClearStreamPrefix, fields);
    if (!data.empty()) std::memcpy(text + fields, data.data(), data.size());
    if (!crypto::aead_seal_into(send_key_, crypto::noise_nonce(n),
                                ByteView(out.data(), kClearStreamPrefix),
                                ByteView(text, fields + data.size()), text))
        return {};
    return out;
}

OpenedFrame SecureChannel::refuse_frame() {
    OpenedFrame result;
    // The count covers both streams and is not reset by a good frame: refusals 1 and 2 give
    // Broken, the third gives Ended. The atomic increment gives streams failing at once different
    // counts.
    const int failures = ++stream_failures_;
    result.status =
        failures >= kStreamFailuresEndingSession ? StreamOpen::Ended : StreamOpen::Broken;
    return result;
}

OpenedFrame SecureChannel::open_stream_frame(net::RelayFrameKind kind, ByteView body) {
    OpenedFrame result;
    const std::size_t header_size = net::relay_header_size(kind);
    const std::size_t fields = header_size - kClearStreamPrefix;
    if (body.size() < kCounterSize + fields + crypto::kAeadTagSize ||
        body.size() > net::relay_length_limit(kind))
        return refuse_frame();
    const std::uint64_t n = read_le64(body.data());
    const bool file = kind == net::RelayFrameKind::File;
    Receiving& in = file ? file_in_ : video_in_;
    const bool in_range = file ? n >= kFileCounterStart
                               : n >= kStreamCounterStart && n < kFileCounterStart;
    // Gaps are allowed but not repeats or steps back: after 2^63 + 4, 2^63 + 7 may open and 2^63 +
    // 4 is refused.
    if (!in_range || (in.last_counter && n <= *in.last_counter)) return refuse_frame();
    // The associated data is the clear prefix as the sender wrote it.
    std::uint8_t clear[net::kRelayMaxHeaderSize] = {};
    const std::uint16_t zeros[6] = {};
    net::write_relay_frame_header(clear, kind, static_cast<std::uint32_t>(body.size()), zeros);
    const ByteView sealed = body.subspan(kCounterSize);
    in.buffer.resize(sealed.size());
    if (!crypto::aead_open_into(receive_key_, crypto::noise_nonce(n),
                                ByteView(clear, kClearStreamPrefix), sealed, in.buffer.data()))
        return refuse_frame();
    // Set only after the open, so a forged high counter cannot shut out later real frames.
    in.last_counter = n;
    // Read the real fields back through the clear-frame reader, with the real data length.
    const std::size_t text = sealed.size() - crypto::kAeadTagSize;
    std::memcpy(clear + kClearStreamPrefix, in.buffer.data(), fields);
    // The clear length counted the whole body; if fields were 12 and text 112, the length written
    // here would be 100.
    protocol::write_le32(clear + 4, static_cast<std::uint32_t>(text - fields));
    const auto read = net::read_relay_frame_header(ByteView(clear, header_size));
    result.header = read.header;
    result.header.length = static_cast<std::uint32_t>(text - fields);
    result.data = ByteView(in.buffer.data() + fields, text - fields);
    result.status = StreamOpen::Opened;
    return result;
}

OpenedFrame SecureChannel::open_stream_frame(ByteView frame) {
    const auto read = net::read_relay_frame_header(frame);
    if (read.status != net::RelayHeaderStatus::Complete) return refuse_frame();
    return open_stream_frame(frame.first(read.needed), frame.subspan(read.needed));
}

OpenedFrame SecureChannel::open_stream_frame(ByteView head, ByteView body) {
    const auto read = net::read_relay_frame_header(head);
    // The body must be exactly as long as the header says, since the length is rebuilt from
    // body.size() for the associated data.
    if (read.status != net::RelayHeaderStatus::Complete || head.size() != read.needed ||
        body.size() != read.header.length)
        return refuse_frame();
    // Fields other than magic and length travel inside; a frame that sets them is not ours.
    for (std::size_t i = kClearStreamPrefix; i < head.size(); ++i)
        if (head[i] != 0) return refuse_frame();
    return open_stream_frame(read.header.kind, body);
}

}  // namespace kelu::secure
