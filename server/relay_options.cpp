/*
 * Turns the command line into a RelayOptions and builds the help from the same table. CLI11 splits
 * argv into options and raw texts; parse_relay_options() then walks the options in the order given
 * and hands each value to the reader in its table row, which checks it and fills the field.
 * Unknown words are reported before a reader runs, and the fleet options are checked against each
 * other last. Values read before a refused one are already stored, so the result has to be Run
 * before the options are used.
 */
#include "relay_options.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "protocol/decimal.h"
#include "protocol/relay_fleet.h"

namespace kelu::relay_server {
namespace {

// Fractions of a second are allowed, so the durations stay floating point.
bool parse_seconds(const char* text, double& out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Refuses text without a number, text left over after it ("5x"), negatives and more than a
    // day. The test is written !(v >= 0) because NaN fails every comparison: "nan" would slip past
    // v < 0. "inf" falls to the upper bound.
    if (end == text || *end != '\0' || !(v >= 0) || v > 86400) return false;
    out = v;
    return true;
}

bool parse_positive_seconds(const char* text, double& out) {
    // Read into a local first, so that a refused 0 leaves the caller's default in place.
    double v = 0;
    if (!parse_seconds(text, v) || v <= 0) return false;
    out = v;
    return true;
}

// Both bounds are inclusive. Text that parse_decimal() refuses and a number out of range give the
// same empty result, so the caller reports one kind of bad value for both.
std::optional<std::int64_t> whole_number(const char* text, std::int64_t low, std::int64_t high) {
    const auto v = protocol::parse_decimal(text, protocol::DecimalForm::Whole);
    if (!v || *v < low || *v > high) return std::nullopt;
    return v;
}

bool parse_count(const char* text, std::size_t& out) {
    const auto v = whole_number(text, 1, 10000000);
    // The lower bound of 1 keeps the cast to an unsigned size free of negatives, and means that a
    // limit cannot be set to 0. On refusal the old value stays.
    if (v) out = static_cast<std::size_t>(*v);
    return v.has_value();
}

// A steady rate per second, with bursts of twice that.
bool parse_rate(const char* text, double& rate, double& burst) {
    // Going through parse_count() makes the rate a whole number of at least 1. "10" gives rate 10
    // and burst 20; a refused text changes neither.
    std::size_t value = 0;
    if (!parse_count(text, value)) return false;
    rate = static_cast<double>(value);
    burst = 2.0 * rate;
    return true;
}

// One row of the table. Parser keeps pointers to these rows, so they have to live as long as it
// does; kOptions is at namespace scope for the whole run.
struct OptionField {
    const char* name;
    const char* value;  // what the help calls the value
    const char* help;
    // A plain function pointer, so a reader has to be a lambda without captures. A reader may
    // store its text before judging it, so after false the field can hold the refused value.
    bool (*read)(const char* text, RelayOptions& o);  // false: a value the option does not take
};

// Every option of the relay, in the order the help lists them.
const OptionField kOptions[] = {
    {"--bind", "ADDRESS", "address to listen on (default 0.0.0.0; :: for IPv6 and IPv4)",
     [](const char* v, RelayOptions& o) {
         // Any text is taken here; RelayServer::start() parses the address and reports a bad one.
         o.bind_address = v;
         return true;
     }},
    {"--port", "P", "UDP port P (default 50400); signaling TCP on P-1, video TCP on P+1",
     [](const char* v, RelayOptions& o) {
         // The signaling and video ports sit one below and one above.
         const auto p = whole_number(v, 2, 65534);
         if (p) o.udp_port = static_cast<std::uint16_t>(*p);
         return p.has_value();
     }},
    {"--summary", "SECONDS", "interval of the one-line summary (default 60; 0 = off)",
     [](const char* v, RelayOptions& o) { return parse_seconds(v, o.summary_interval_s); }},
    {"--stats", "SECONDS",
     "interval of the stats line: sessions, bytes, datagrams, refusals and drops by reason "
     "(default 0 = only on SIGUSR1)",
     [](const char* v, RelayOptions& o) { return parse_seconds(v, o.stats_interval_s); }},
    {"--forwarding", "MODE",
     "fast: splice streams and batch datagrams where the system can (default); portable: "
     "copy and one datagram per call",
     [](const char* v, RelayOptions& o) {
         // Wrapped in a string_view so that == compares the characters; on the bare pointers it
         // would compare addresses.
         const std::string_view mode = v;
         if (mode != "fast" && mode != "portable") return false;
         o.forwarding = mode == "fast" ? Forwarding::Fast : Forwarding::Portable;
         return true;
     }},
    {"--host-ttl", "SECONDS", "forget a host silent this long (default 30)",
     [](const char* v, RelayOptions& o) { return parse_positive_seconds(v, o.host_ttl_s); }},
    {"--client-ttl", "SECONDS", "forget a client silent this long (default 60)",
     [](const char* v, RelayOptions& o) { return parse_positive_seconds(v, o.client_ttl_s); }},
    {"--not-online-after", "SECONDS",
     "answer Hellos for unknown IDs \"not online\" once up this long (default 6: hosts have "
     "announced by then)",
     [](const char* v, RelayOptions& o) { return parse_seconds(v, o.not_online_after_s); }},
    {"--pending-timeout", "SECONDS", "registrations and unregistered connections (default 10)",
     [](const char* v, RelayOptions& o) { return parse_positive_seconds(v, o.pending_timeout_s); }},
    {"--unpaired-timeout", "SECONDS", "video connection waiting for its partner (default 60)",
     [](const char* v, RelayOptions& o) {
         return parse_positive_seconds(v, o.unpaired_timeout_s);
     }},
    {"--stall-timeout", "SECONDS",
     "forward without progress before a session is closed (default 10)",
     [](const char* v, RelayOptions& o) { return parse_positive_seconds(v, o.stall_timeout_s); }},
    {"--max-video-connections", "N", "(default 40000)",
     [](const char* v, RelayOptions& o) { return parse_count(v, o.max_video_connections); }},
    {"--max-signaling-per-address", "N", "signaling connections of one address (default 16)",
     [](const char* v, RelayOptions& o) { return parse_count(v, o.max_signaling_per_address); }},
    {"--max-unregistered-per-address", "N",
     "video connections and registrations of one address waiting for each other (default 32)",
     [](const char* v, RelayOptions& o) { return parse_count(v, o.max_unregistered_per_address); }},
    {"--max-hosts-per-address", "N", "host IDs announced from one address (default 256)",
     [](const char* v, RelayOptions& o) { return parse_count(v, o.max_hosts_per_address); }},
    {"--max-clients-per-address", "N", "clients bound from one address (default 256)",
     [](const char* v, RelayOptions& o) { return parse_count(v, o.max_clients_per_address); }},
    {"--max-targets-per-minute", "N",
     "host IDs one address may name in Hellos per minute (default 10)",
     [](const char* v, RelayOptions& o) { return parse_count(v, o.max_targets_per_minute); }},
    {"--hello-rate", "N",
     "Hellos forwarded to one host per second (default 10, bursts of twice that)",
     [](const char* v, RelayOptions& o) { return parse_rate(v, o.hello_rate, o.hello_burst); }},
    {"--hello-rate-per-address", "N",
     "Hellos one source address may send per second (default 4, bursts of twice that)",
     [](const char* v, RelayOptions& o) {
         return parse_rate(v, o.hello_rate_per_address, o.hello_burst_per_address);
     }},
    {"--cluster", "redis://HOST:PORT",
     "join a fleet of nodes that share a directory in this Redis (with --node and --advertise)",
     [](const char* v, RelayOptions& o) {
         o.cluster = v;
         // The parsed address is used only as a check and then dropped: the options carry the URL
         // as text.
         return parse_redis_url(v).has_value();
     }},
    {"--node", "NAME", "this node's name in the fleet (letters, digits, '-', '.', '_')",
     [](const char* v, RelayOptions& o) {
         o.node_name = v;
         return is_node_name(v);
     }},
    {"--advertise", "ADDRESS:P",
     "the address and UDP port by which hosts and clients reach this node",
     [](const char* v, RelayOptions& o) {
         o.advertise = v;
         return protocol::parse_node_address(v).has_value();
     }},
    {"--lease", "SECONDS",
     "fleet: how long a host stays with its node without announcing (default 15)",
     [](const char* v, RelayOptions& o) {
         // Zero, negative and unreadable values fail in the first test; the second raises the
         // minimum to 3 seconds. "2.5" is stored and then refused, "3" is accepted.
         return parse_positive_seconds(v, o.lease_s) && o.lease_s >= 3;
     }},
};

// The help's descriptions start in this column and wrap before column 96.
constexpr std::size_t kHelpIndent = 34;

// Greedy word wrap at 96 - 34 = 62 characters. `line` is the length of the line being built and
// starts again at 0 after each break. The breaks carry no indent of their own.
std::string wrap(std::string_view text) {
    constexpr std::size_t width = 96 - kHelpIndent;
    std::string out;
    std::size_t line = 0;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        // The 1 is the space before the word. With 58 characters on the line, a word of 3 makes 62
        // and fits, while one of 4 makes 63 and starts a new line. The test for line > 0 keeps a
        // word longer than the width from putting a break before itself on an empty line.
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
        // At the last word find() returned npos, and npos + 1 would wrap to 0 and start the text
        // over without end; the empty view ends the loop instead.
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    return out;
}

// The command line as CLI11 knows it. Values are kept as given and read by the table's readers
// afterwards, in the order they came, so that every value form and message stays the relay's
// own. Anything CLI11 does not know is kept aside as an extra, for our "unknown option" line.
struct Parser {
    CLI::App app{"kelu-relay: the relay server KeluDesk hosts and clients meet through.",
                 "kelu-relay"};
    // Leads from CLI11's option back to its table row. CLI11's own help flag has no entry, which
    // is how the reading loop knows to pass over it.
    std::map<const CLI::Option*, const OptionField*> fields;

    Parser() {
        app.set_help_flag("-h,--help", "this text");
        // Without this CLI11 would throw on an unknown word, and its message would replace the
        // relay's.
        app.allow_extras();
        // Given twice, the last value counts.
        app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        app.get_formatter()->column_width(kHelpIndent);
        // The defaults set above are copied into an option when it is added, so the policy has to
        // be set before this loop.
        for (const OptionField& f : kOptions) {
            CLI::Option* o = app.add_option(f.name)->description(wrap(f.help))->type_name(f.value);
            fields[o] = &f;
        }
    }
};

}  // namespace

std::optional<RedisAddress> parse_redis_url(std::string_view url) {
    constexpr std::string_view scheme = "redis://";
    // substr() stops at the end of a shorter text, so a URL shorter than the scheme compares
    // unequal and is refused.
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    url.remove_prefix(scheme.size());
    if (!url.empty() && url.back() == '/') url.remove_suffix(1);
    RedisAddress a;
    const std::size_t colon = url.rfind(':');
    // Without a colon rfind() gives npos, and substr(0, npos) takes everything.
    a.host = std::string(url.substr(0, colon));
    if (colon != std::string_view::npos) {
        // The view has no terminating zero of its own (a removed slash may follow the digits), so
        // the port is copied into a string before it is passed as a C string. The copy may go
        // afterwards, since the result is a number.
        const auto port = whole_number(std::string(url.substr(colon + 1)).c_str(), 1, 65535);
        if (!port) return std::nullopt;
        a.port = static_cast<std::uint16_t>(*port);
    }
    // The host is held to the same form as an address in a redirect, and this also judges what is
    // left when no host was given.
    if (!protocol::is_redirect_address(a.host)) return std::nullopt;
    return a;
}

bool is_node_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        // Spelled out as ASCII ranges, so the answer does not depend on the locale and bytes of a
        // UTF-8 letter are refused.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

OptionsResult parse_relay_options(int argc, const char* const* argv, RelayOptions& o,
                                  std::string& error) {
    Parser p;
    try {
        p.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Readers run only after parsing, so "--port 0 --help" shows the help and leaves the
        // options untouched.
        return OptionsResult::Help;
    } catch (const CLI::ArgumentMismatch&) {
        // Only an option left without its value at the end gets here.
        error = "unknown option or missing value: " + std::string(argv[argc - 1]);
        return OptionsResult::BadOption;
    } catch (const CLI::ParseError& e) {
        // CallForHelp and ArgumentMismatch both derive from ParseError, so this handler has to
        // come after theirs.
        error = e.what();
        return OptionsResult::BadOption;
    }
    const std::vector<std::string> extras = p.app.remaining();
    if (!extras.empty()) {
        // An unknown word with nothing after it may as well be a value whose option is missing.
        const bool last = extras.front() == argv[argc - 1] && extras.size() == 1;
        error = (last ? "unknown option or missing value: " : "unknown option ") + extras.front();
        return OptionsResult::BadOption;
    }
    // Counts how often each option has come up so far, to match its nth appearance in the parse
    // order with its nth value.
    std::map<const CLI::Option*, std::size_t> used;
    // Since all values are read in turn, a later one overwrites an earlier one, but the earlier
    // one must still be good: "--port 0 --port 50400" stops at the 0.
    for (const CLI::Option* opt : p.app.parse_order()) {
        const auto field = p.fields.find(opt);
        const std::size_t n = used[opt]++;
        // Passes over options without a table row and guards the index into the results.
        if (field == p.fields.end() || n >= opt->results().size()) continue;
        const OptionField& f = *field->second;
        const std::string& value = opt->results()[n];
        if (!f.read(value.c_str(), o)) {
            error = "bad value for " + std::string(f.name) + ": " + value;
            return OptionsResult::BadValue;
        }
    }
    // Checked after the loop because the three may come in any order. Empty stands for not given:
    // the readers of --cluster and --node refuse an empty text.
    if (!o.cluster.empty() && (o.node_name.empty() || o.advertise.empty())) {
        error = "--cluster needs --node and --advertise";
        return OptionsResult::BadValue;
    }
    // The reverse case: a node name or address without a directory would otherwise be ignored
    // silently, and the node would run alone while its operator expects a fleet.
    if (o.cluster.empty() && (!o.node_name.empty() || !o.advertise.empty())) {
        error = "--node and --advertise belong to --cluster";
        return OptionsResult::BadValue;
    }
    return OptionsResult::Run;
}

std::string relay_usage() {
    // A fresh Parser that never parses; the help is generated from the options its constructor
    // registered.
    Parser p;
    return p.app.help();
}

}  // namespace kelu::relay_server
