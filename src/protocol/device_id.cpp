/*
 * Draws random device IDs and converts them between free text, grouped display and fixed-size wire
 * fields. Reading, checking, formatting and writing all go through normalize_device_id, so they
 * agree on which digits make up an ID.
 */
#include "protocol/device_id.h"

#include <algorithm>
#include <cstring>

namespace kelu::protocol {
namespace {

constexpr std::uint32_t kRange = 900000000u;
// (2^32 - range) mod range: products whose low half falls below this are biased.
constexpr std::uint32_t kThreshold = static_cast<std::uint32_t>((0x100000000ull - kRange) % kRange);

std::mt19937& thread_generator() {
    // Seeded from the system's random source on each thread's first use.
    thread_local std::mt19937 rng{std::random_device{}()};
    return rng;
}

}  // namespace

std::string generate_device_id(std::mt19937& rng) {
    // Scales a 32-bit draw to the range: the high half of the product is the result, the low half
    // shows whether the draw must be repeated. A draw of 4294967295 gives high half 899999999 and
    // so the ID 999999999.
    std::uint64_t product = static_cast<std::uint64_t>(rng()) * kRange;
    std::uint32_t low = static_cast<std::uint32_t>(product);
    // kThreshold is a remainder of kRange and so smaller; a low half of kRange or more needs no
    // further test.
    if (low < kRange) {
        while (low < kThreshold) {
            product = static_cast<std::uint64_t>(rng()) * kRange;
            low = static_cast<std::uint32_t>(product);
        }
    }
    const std::uint32_t r = static_cast<std::uint32_t>(product >> 32);
    return std::to_string(r + 100000000u);
}

std::string generate_device_id() { return generate_device_id(thread_generator()); }

// Keeps the first nine digits and skips everything else: "123 456-789" gives "123456789". Fewer
// digits give a shorter result.
std::string normalize_device_id(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            out.push_back(c);
            if (out.size() == kDeviceIdDigits) break;
        }
    }
    return out;
}

bool is_valid_device_id(std::string_view text) {
    // Judges the digits found, not the text's form: separators and digits after the ninth do not
    // make it invalid.
    return normalize_device_id(text).size() == kDeviceIdDigits;
}

std::string format_device_id(std::string_view text) {
    std::string id = normalize_device_id(text);
    // An incomplete ID comes back as bare digits, without grouping.
    if (id.size() != kDeviceIdDigits) return id;
    return id.substr(0, 3) + ' ' + id.substr(3, 3) + ' ' + id.substr(6, 3);
}

std::string read_id_field(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes || length == 0) return {};
    return normalize_device_id(std::string_view(reinterpret_cast<const char*>(bytes), length));
}

void write_id_field(std::uint8_t* destination, std::size_t length, std::string_view text) {
    if (!destination || length == 0) return;
    std::memset(destination, 0, length);
    const std::string id = normalize_device_id(text);
    // Holding back one byte keeps at least one zero at the end; a 12-byte field holds nine digits
    // and three zeros.
    std::memcpy(destination, id.data(), std::min(id.size(), length - 1));
}

}  // namespace kelu::protocol
