/*
 * Puts a thread to sleep on a socket event, a wake event and its own message queue together. A
 * successful watch() adds the socket's event to what wait() sleeps on, and wake() sets the other
 * one. wait() does not say what ended it, so its caller looks at each source itself.
 */
#include "net/socket_message_wait_win.h"

#include <winsock2.h>
#include <windows.h>

namespace kelu::net {

SocketMessageWait::SocketMessageWait()
    : event_(WSACreateEvent()), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (event_ == WSA_INVALID_EVENT) event_ = nullptr;
}

SocketMessageWait::~SocketMessageWait() {
    // Cancelled before the event is closed, so the socket, which stays open here, is not left tied
    // to a dead handle.
    if (socket_ != kInvalidSocket) WSAEventSelect(static_cast<SOCKET>(socket_), nullptr, 0);
    if (event_ != nullptr) WSACloseEvent(static_cast<WSAEVENT>(event_));
    if (wake_ != nullptr) CloseHandle(static_cast<HANDLE>(wake_));
}

bool SocketMessageWait::watch(SocketHandle socket) {
    if (event_ == nullptr || socket == kInvalidSocket) return false;
    if (WSAEventSelect(static_cast<SOCKET>(socket), static_cast<WSAEVENT>(event_), FD_READ) != 0)
        return false;
    socket_ = socket;
    return true;
}

void SocketMessageWait::wait(int timeout_ms) {
    // A plain cast would turn -1 into 0xFFFFFFFF, which is INFINITE; negative values poll instead.
    const DWORD timeout = timeout_ms < 0 ? 0 : static_cast<DWORD>(timeout_ms);
    HANDLE handles[2] = {};
    DWORD count = 0;
    const bool socket_watched = socket_ != kInvalidSocket;
    if (socket_watched) handles[count++] = static_cast<HANDLE>(event_);
    if (wake_ != nullptr) handles[count++] = static_cast<HANDLE>(wake_);
    // MWMO_INPUTAVAILABLE also returns for messages already seen but still queued; without it the
    // thread could sleep on them.
    MsgWaitForMultipleObjectsEx(count, handles, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // Reading re-arms the event while datagrams remain, so clearing it here loses none.
    if (socket_watched) WSAResetEvent(static_cast<WSAEVENT>(event_));
}

void SocketMessageWait::wake() {
    if (wake_ != nullptr) SetEvent(static_cast<HANDLE>(wake_));
}

}  // namespace kelu::net
