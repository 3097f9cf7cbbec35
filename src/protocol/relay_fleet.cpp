/*
 * Encodes and decodes the relay's RelayRedirect and AnnounceAck payloads and parses a node's
 * "host:port" text. Builders fill a zeroed buffer at fixed offsets. Readers check the size and
 * format byte before they use a field, and return nothing when a check fails. The redirect's
 * builder and reader share the same address and port tests, so both ends keep to one rule.
 */
#include "protocol/relay_fleet.h"

#include <algorithm>

#include "protocol/decimal.h"
#include "protocol/device_id.h"
#include "protocol/relay_contract.h"

namespace kelu::protocol {

namespace {

constexpr std::size_t kIdField = 12;

// Takes 1 to 9 digits followed by zero bytes to the end of the field: "123" and nine zeros pass,
// "123" with a stray byte after it fails. The caller must have checked that 12 bytes can be read
// at p.
bool plain_id_field(const std::uint8_t* p) {
    std::size_t digits = 0;
    while (digits < kIdField && p[digits] >= '0' && p[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9) return false;
    for (std::size_t i = digits; i < kIdField; ++i)
        if (p[i] != 0) return false;
    return true;
}

bool session_digits(std::string_view id) {
    return !id.empty() && id.size() <= 9 &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_redirect_address(std::string_view text) {
    if (text.empty() || text.size() > kMaxRedirectAddress) return false;
    for (char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::optional<Bytes> build_relay_redirect(const RelayRedirect& r) {
    if (!is_redirect_address(r.address) || !is_relay_udp_port(r.udp_port) ||
        !session_digits(r.host_id))
        return std::nullopt;
    Bytes out(kRedirectFixedSize + r.address.size(), 0);
    out[0] = kRedirectFormat;
    write_id_field(out.data() + 1, kIdField, r.host_id);
    write_le16(out.data() + 13, r.udp_port);
    // One byte is enough, as is_redirect_address has already limited the length to 63.
    out[15] = static_cast<std::uint8_t>(r.address.size());
    std::copy(r.address.begin(), r.address.end(), out.begin() + kRedirectFixedSize);
    return out;
}

std::optional<RelayRedirect> read_relay_redirect(ByteView payload) {
    if (payload.size() < kRedirectFixedSize || payload[0] != kRedirectFormat) return std::nullopt;
    if (!plain_id_field(payload.data() + 1)) return std::nullopt;
    const std::size_t n = payload[15];
    // The length comes from the payload itself, so the size is checked a second time before the
    // address is read: n = 20 needs 36 bytes.
    if (payload.size() < kRedirectFixedSize + n) return std::nullopt;
    RelayRedirect r;
    r.host_id = read_id_field(payload.data() + 1, kIdField);
    r.udp_port = read_le16(payload.data() + 13);
    r.address.assign(reinterpret_cast<const char*>(payload.data()) + kRedirectFixedSize, n);
    // This also refuses n = 0, because an empty address fails is_redirect_address.
    if (!is_redirect_address(r.address) || !is_relay_udp_port(r.udp_port)) return std::nullopt;
    return r;
}

// The ID is written without a check, while read_announce_ack takes only 1 to 9 digits, so the
// caller must pass such an ID.
Bytes build_announce_ack(std::string_view host_id) {
    Bytes out(kAnnounceAckSize, 0);
    out[0] = kAnnounceAckFormat;
    write_id_field(out.data() + 1, kIdField, host_id);
    return out;
}

std::optional<std::string> read_announce_ack(ByteView payload) {
    if (payload.size() < kAnnounceAckSize || payload[0] != kAnnounceAckFormat ||
        !plain_id_field(payload.data() + 1))
        return std::nullopt;
    return read_id_field(payload.data() + 1, kIdField);
}

std::optional<NodeAddress> parse_node_address(std::string_view text) {
    // Splitting at the last colon leaves an earlier one in the address, where is_redirect_address
    // refuses it; an IPv6 text therefore gives nothing.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    NodeAddress a{std::string(text.substr(0, colon)), 0};
    const auto port = parse_decimal(text.substr(colon + 1), DecimalForm::Whole);
    if (!is_redirect_address(a.address) || !port || !is_relay_udp_port(*port)) return std::nullopt;
    a.udp_port = static_cast<std::uint16_t>(*port);
    return a;
}

}  // namespace kelu::protocol
