/*
 * Turns an endpoint's text into IPv4 addresses and words socket error codes. One resolver serves
 * the rest: the single-address form takes its first entry, and the socket address is filled from
 * that entry's text. Failed look-ups come back as an empty list, no value or false, without an
 * error code.
 */
#include "net/endpoint.h"

#include <cstring>

#include "net/socket_api.h"

namespace kelu::net {

std::vector<std::string> resolve_all_ipv4(const Endpoint& endpoint) {
    std::vector<std::string> out;
    if (endpoint.address.empty()) return out;
    in_addr parsed{};
    char text[INET_ADDRSTRLEN] = {};
    // A dotted address returns from this branch, so it never waits for a name look-up.
    if (inet_pton(AF_INET, endpoint.address.c_str(), &parsed) == 1) {
        if (inet_ntop(AF_INET, &parsed, text, sizeof text)) out.emplace_back(text);
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing the socket type keeps the resolver from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    if (getaddrinfo(endpoint.address.c_str(), nullptr, &hints, &list) != 0 || !list) return out;
    for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET || !entry->ai_addr ||
            entry->ai_addrlen < static_cast<decltype(entry->ai_addrlen)>(sizeof(sockaddr_in)))
            continue;
        const auto* addr = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (inet_ntop(AF_INET, &addr->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
    freeaddrinfo(list);
    return out;
}

std::optional<std::string> resolve_ipv4(const Endpoint& endpoint) {
    std::vector<std::string> all = resolve_all_ipv4(endpoint);
    if (all.empty()) return std::nullopt;
    return std::move(all.front());
}

bool make_sockaddr(const Endpoint& endpoint, std::uint16_t port, sockaddr_in& out) {
    const auto dotted = resolve_ipv4(endpoint);
    if (!dotted) return false;
    std::memset(&out, 0, sizeof out);
    out.sin_family = AF_INET;
    // The `port` argument counts here, not endpoint.port. It is stored in network byte order: 80
    // becomes the bytes 00 50.
    out.sin_port = htons(port);
    return inet_pton(AF_INET, dotted->c_str(), &out.sin_addr) == 1;
}

std::string socket_error_text(int code) {
    return sys::error_text(code) + " (" + std::to_string(code) + ")";
}

std::string wsa_error_text() { return socket_error_text(sys::last_error()); }

}  // namespace kelu::net
