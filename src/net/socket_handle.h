// A socket handle that public headers can hold without pulling in the system socket headers.
// Winsock's SOCKET is an unsigned pointer-sized integer and a BSD descriptor an int; both
// invalid values (INVALID_SOCKET, -1) convert to all bits set.
#pragma once

#include <cstdint>

namespace kelu::net {

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kInvalidSocket = ~static_cast<SocketHandle>(0);

}  // namespace kelu::net
