// Waiting for a datagram and a window message at once, so a loop that serves both a socket
// and windows sleeps until it has something to do or a timer is due.
#pragma once

#include "platform/windows_only.h"

#include "net/socket_handle.h"

namespace kelu::net {

class SocketMessageWait {
public:
    SocketMessageWait();
    ~SocketMessageWait();
    SocketMessageWait(const SocketMessageWait&) = delete;
    SocketMessageWait& operator=(const SocketMessageWait&) = delete;

    // Signals the wait when `socket` has a datagram to read. The socket becomes non-blocking.
    bool watch(SocketHandle socket);
    // Returns when a datagram or a message for this thread is waiting, or after `timeout_ms`.
    // Without a watched socket it only sleeps on the message queue.
    void wait(int timeout_ms);

private:
    void* event_ = nullptr;  // WSAEVENT
    SocketHandle socket_ = kInvalidSocket;
};

}  // namespace kelu::net
