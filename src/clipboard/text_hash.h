// Tells one clipboard text from another: the host and the client remember the hash of the last
// text they sent and received, so a text is not sent back where it came from. The message that
// carries a text is the protocol's (protocol/messages.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace kelu::clipboard {

// 64-bit FNV-1a over the UTF-8 bytes.
std::uint64_t text_hash(std::string_view text);

}  // namespace kelu::clipboard
