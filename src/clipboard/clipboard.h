// Clipboard text shared between the two sides of a session: the hash that tells a text apart
// from the last one seen, and the "ClipboardText" payload. Used by the host and the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.h"

namespace kelu::clipboard {

// Largest text a clipboard payload may carry (after its flags byte).
inline constexpr std::size_t kMaxClipboardText = 262144;
// Flags bit 0: the receiver pastes after setting its clipboard.
inline constexpr std::uint8_t kPasteFlag = 0x01;

// 64-bit FNV-1a over the UTF-8 bytes.
std::uint64_t text_hash(std::string_view text);

// One flags byte followed by the text bytes (no terminator).
protocol::Bytes encode_clipboard_payload(std::string_view text, std::uint8_t flags);

struct ClipboardPayload {
    std::uint8_t flags = 0;
    std::string text;
    bool operator==(const ClipboardPayload&) const = default;
};
// Nothing for an empty payload or a text longer than kMaxClipboardText. A payload of the
// flags byte alone is an empty text.
std::optional<ClipboardPayload> decode_clipboard_payload(protocol::ByteView payload);

}  // namespace kelu::clipboard
