/*
 * Writes and reads the text line that registers a stream: verb, session digits, role word, port
 * and an optional ticket in hex, parted by single spaces. The builder writes its fields unchecked;
 * the parser takes them from the front and gives nothing as soon as a check fails. Apart from
 * that, the code picks the flags byte out of a marked acknowledgement payload.
 */
#include "protocol/relay_contract.h"

#include "protocol/decimal.h"
#include "protocol/device_id.h"

namespace kelu::protocol {

namespace {

constexpr std::string_view kVerb = "REGISTER ";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The next field up to a single space (or the end); false for an empty field.
bool take_field(std::string_view& rest, std::string_view& field) {
    const std::size_t space = rest.find(' ');
    field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    // A space must have something after it: "80 " fails, while a final "80" passes and leaves
    // `rest` empty, which the parser later takes as no ticket.
    return !field.empty() && (space == std::string_view::npos || !rest.empty());
}

}  // namespace

// Returning nothing keeps a short or unmarked payload apart from a marked one whose flags are 0.
std::optional<std::uint8_t> secure_hello_ack_flags(ByteView payload) {
    if (payload.size() <= kSecureFlagsOffset) return std::nullopt;
    for (std::size_t i = 0; i < sizeof kSecureMagic; ++i)
        if (payload[kSecureMarkOffset + i] != kSecureMagic[i]) return std::nullopt;
    return payload[kSecureFlagsOffset];
}

bool is_session_field(std::string_view text) {
    if (text.empty() || text.size() > kDeviceIdDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string stream_ticket_text(const StreamTicket& ticket) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * ticket.size());
    for (std::uint8_t b : ticket) {
        // High half first: 0xA7 becomes "a7", which read_stream_ticket_text turns back with 10 <<
        // 4 | 7 = 167.
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::optional<StreamTicket> read_stream_ticket_text(std::string_view text) {
    if (text.size() != 2 * kStreamTicketSize) return std::nullopt;
    StreamTicket t{};
    for (std::size_t i = 0; i < t.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        t[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return t;
}

std::string build_register_line(const RegisterLine& line) {
    std::string out(kVerb);
    out += line.session_id;
    out += ' ';
    out += stream_role_text(line.role, line.purpose);
    out += ' ';
    out += std::to_string(line.port);
    if (line.ticket) {
        out += ' ';
        out += stream_ticket_text(*line.ticket);
    }
    out += '\n';
    return out;
}

std::optional<RegisterLine> parse_register_line(std::string_view line) {
    // Only one '\r' is dropped, before the length check; the '\n' that build_register_line adds is
    // not removed here.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxRegisterLine || line.substr(0, kVerb.size()) != kVerb)
        return std::nullopt;
    std::string_view rest = line.substr(kVerb.size());
    std::string_view session, role, port;
    if (!take_field(rest, session) || !take_field(rest, role) || !take_field(rest, port))
        return std::nullopt;

    RegisterLine out;
    if (!is_session_field(session)) return std::nullopt;
    out.session_id = std::string(session);
    // One word carries both role and purpose, so it is read twice.
    const auto read_role = read_stream_role_text(role);
    if (!read_role) return std::nullopt;
    out.role = *read_role;
    out.purpose = read_stream_purpose_text(role);
    // 65535 has five digits; a longer field is refused even when zeros pad a small number.
    if (port.size() > 5) return std::nullopt;
    const auto value = parse_decimal(port, DecimalForm::Digits);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(*value);

    if (!rest.empty()) {
        // The ticket is the last field: nothing may follow it.
        if (rest.find(' ') != std::string_view::npos) return std::nullopt;
        out.ticket = read_stream_ticket_text(rest);
        // A malformed ticket refuses the whole line, so it cannot pass for a line without one.
        if (!out.ticket) return std::nullopt;
    }
    return out;
}

}  // namespace kelu::protocol
