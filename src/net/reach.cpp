/*
 * Tests a TCP service by connecting and closing again, and sorts the outcome into a reason. The
 * connect runs non-blocking so that the wait can be bounded.
 */
#include "net/reach.h"

#include "net/socket_api.h"

namespace kelu::net {

int connect_within(SocketHandle h, const sockaddr_in& to, int timeout_ms) {
    if (!sys::set_non_blocking(h, true)) return sys::last_error();
    if (::connect(sys::to_native(h), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return 0;
    const int error = sys::last_error();
    // These two codes mean the connect is still under way; others are final.
    if (error != sys::kErrInProgress && error != sys::kErrWouldBlock) return error;
    const int ready = sys::wait_socket(h, true, timeout_ms);
    if (ready == 0) return sys::kErrTimedOut;
    if (ready < 0) return sys::last_error();
    // The wait also ends when the connection fails, so the socket's own pending error decides.
    return sys::pending_socket_error(h);
}

Reach reach_tcp(const Endpoint& at, int timeout_ms) {
    if (!sys::startup()) return Reach::NoAnswer;
    Reach result = Reach::NoAnswer;
    sockaddr_in to{};
    if (!make_sockaddr(at, at.port, to)) {
        result = Reach::NameNotFound;
    } else if (const SocketHandle h = sys::open_socket(SOCK_STREAM, IPPROTO_TCP);
               h != kInvalidSocket) {
        const int error = connect_within(h, to, timeout_ms);
        if (error == 0) {
            result = Reach::Reached;
        } else if (error == sys::kErrRefused) {
            // Other errors, the time-out among them, stay NoAnswer.
            result = Reach::Refused;
        }
        sys::close_socket(h);
    }
    sys::cleanup();
    return result;
}

}  // namespace kelu::net
