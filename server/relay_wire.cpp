#include "relay_wire.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "net/relay_frame.h"
#include "protocol/device_id.h"

namespace kelu::relay_server {
namespace {

// An ID field must hold digits, then only zero bytes: anything else is not a field this
// program's peers write, so the datagram is not routed.
std::string strict_id_field(const std::uint8_t* p, std::size_t n) {
    std::size_t digits = 0;
    while (digits < n && p[digits] >= '0' && p[digits] <= '9') ++digits;
    for (std::size_t i = digits; i < n; ++i)
        if (p[i] != 0) return {};
    if (digits == 0 || digits > protocol::kDeviceIdDigits) return {};
    return std::string(reinterpret_cast<const char*>(p), digits);
}

}  // namespace

const char* role_text(StreamRole role) {
    return role == StreamRole::Host ? "VIDEO_HOST" : "VIDEO_CLIENT";
}

char role_byte(StreamRole role) { return role == StreamRole::Host ? 'H' : 'C'; }

bool is_session_id(std::string_view text) {
    if (text.empty() || text.size() > protocol::kDeviceIdDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<RegisterRequest> parse_register_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kVerb = "REGISTER ";
    if (line.size() > kMaxRegisterLine || line.substr(0, kVerb.size()) != kVerb)
        return std::nullopt;
    line.remove_prefix(kVerb.size());

    const std::size_t a = line.find(' ');
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t b = line.find(' ', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    const std::string_view session = line.substr(0, a);
    const std::string_view role = line.substr(a + 1, b - a - 1);
    const std::string_view port = line.substr(b + 1);

    RegisterRequest out;
    if (!is_session_id(session)) return std::nullopt;
    out.session_id = std::string(session);
    if (role == "VIDEO_HOST")
        out.role = StreamRole::Host;
    else if (role == "VIDEO_CLIENT")
        out.role = StreamRole::Client;
    else
        return std::nullopt;

    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    std::from_chars(port.data(), port.data() + port.size(), value);
    if (value == 0 || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
    return out;
}

void FrameTracker::consume(const std::uint8_t* data, std::size_t n) {
    while (n > 0 && !lost_) {
        if (body_left_ > 0) {
            const std::size_t k = std::min<std::size_t>(body_left_, n);
            body_left_ -= static_cast<std::uint32_t>(k);
            data += k;
            n -= k;
            continue;
        }
        // Header bytes are gathered one by one; the stream's own reader judges them.
        header_[have_++] = *data++;
        --n;
        const net::RelayHeaderRead read =
            net::read_relay_frame_header(protocol::ByteView(header_, have_));
        if (read.status == net::RelayHeaderStatus::Foreign ||
            read.status == net::RelayHeaderStatus::BadLength) {
            lost_ = true;
        } else if (read.status == net::RelayHeaderStatus::Complete) {
            body_left_ = read.header.length;
            have_ = 0;
        }
    }
}

std::string hello_target_id(protocol::ByteView payload) {
    if (payload.size() < 14 || payload[1] != 1) return {};
    return strict_id_field(payload.data() + 2, protocol::kIdFieldSize);
}

std::string hello_client_id(protocol::ByteView payload) {
    if (payload.size() < 26) return {};
    return strict_id_field(payload.data() + 14, protocol::kIdFieldSize);
}

std::string announce_host_id(protocol::ByteView payload) {
    if (payload.size() < 14) return {};
    return strict_id_field(payload.data() + 2, protocol::kIdFieldSize);
}

}  // namespace kelu::relay_server
