/*
 * Hashes clipboard text and converts it to and from a payload of one flags byte followed by the
 * text.
 */
#include "clipboard/clipboard.h"

namespace kelu::clipboard {

std::uint64_t text_hash(std::string_view text) {
    std::uint64_t value = 0xCBF29CE484222325ull;  // FNV offset basis
    for (const char c : text) {
        // The cast matters where char is signed: a byte above 0x7F would otherwise sign-extend and
        // flip the upper bits too.
        value ^= static_cast<std::uint8_t>(c);
        value *= 0x100000001B3ull;  // FNV prime
    }
    return value;
}

protocol::Bytes encode_clipboard_payload(std::string_view text, std::uint8_t flags) {
    protocol::Bytes out;
    out.reserve(text.size() + 1);
    out.push_back(flags);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::optional<ClipboardPayload> decode_clipboard_payload(protocol::ByteView payload) {
    if (payload.empty()) return std::nullopt;
    // Emptiness is tested first because size() - 1 would wrap at zero. The largest accepted
    // payload is 262145 bytes, flags included.
    if (payload.size() - 1 > kMaxClipboardText) return std::nullopt;
    ClipboardPayload out;
    out.flags = payload[0];
    out.text.assign(reinterpret_cast<const char*>(payload.data()) + 1, payload.size() - 1);
    return out;
}

}  // namespace kelu::clipboard
