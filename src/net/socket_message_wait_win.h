// Waiting for a datagram and a window message at once, so a loop that serves both a socket
// and windows sleeps until it has something to do or a timer is due. Other threads that leave
// work for the loop wake it with wake().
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
    // Without a watched socket it sleeps on the message queue and wake() only.
    // Returns when a datagram, a message for this thread or a wake() is waiting, or after
    // `timeout_ms`.
    void wait(int timeout_ms);
    // Any thread: the next (or current) wait returns at once.
    void wake();

private:
    void* event_ = nullptr;  // WSAEVENT
    void* wake_ = nullptr;   // an auto-reset event
    SocketHandle socket_ = kInvalidSocket;
};

}  // namespace kelu::net
