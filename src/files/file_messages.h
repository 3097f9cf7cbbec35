// The messages of the file stream, one per "KEFT" frame: what a side offers, what the other
// accepts, the data with its SHA-256, confirmations, resumption and cancelling, and the remote
// browser's listings. One build and one read operation per message; readers never read past
// the message and return nothing for one that breaks a limit. docs/file-transfer.md has the
// layouts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/listing.h"
#include "protocol/bytes.h"

namespace kelu::files {

using protocol::Bytes;
using protocol::ByteView;

enum class FileMessageType : std::uint8_t {
    Offer = 1,
    Answer = 2,
    Data = 3,
    EntryEnd = 4,
    EntryResult = 5,
    Confirm = 6,
    Resume = 7,
    Cancel = 8,
    ListRequest = 9,
    ListAnswer = 10,
    Fetch = 11,
};

// --- limits, the same on both sides ---
// A sealed frame holds at most 1 MiB; its counter and tag take 24 bytes of it.
inline constexpr std::size_t kMaxFileMessage = 1048576 - 24;
inline constexpr std::size_t kMaxEntries = 4096;       // entries of one offer or fetch
inline constexpr std::size_t kMaxPathBytes = 1024;     // a path in UTF-8
inline constexpr std::size_t kMaxReasonBytes = 512;    // a reason in words, UTF-8
inline constexpr std::size_t kMaxDataBytes = 262144;   // bytes of one Data message
inline constexpr std::size_t kMaxListingEntries = 5000;
inline constexpr std::uint16_t kWholeTransfer = 0xFFFF;  // Cancel: every entry
using Sha256 = std::array<std::uint8_t, 32>;

// Why a receiver declines an entry; the sender words it for its person.
enum class DeclineReason : std::uint8_t {
    None = 0,
    NotAllowed = 1,   // the permission profile does not allow file transfer
    NoSpace = 2,      // not enough space: `needed` and `free` say how much
    BadName = 3,      // the name cannot be written on this device; the detail says why
    CannotWrite = 4,  // the file or its folder could not be created; the detail says why
    Busy = 5,         // too many transfers at once
    Other = 6,
};

struct OfferEntry {
    bool folder = false;
    std::uint64_t size = 0;          // 0 for a folder
    std::int64_t modified_ms = 0;    // Unix time in milliseconds
    std::string path;                // relative, '/' between components
};
struct Offer {
    std::uint32_t transfer = 0;
    std::vector<OfferEntry> entries;  // 1..kMaxEntries
};

struct EntryAnswer {
    bool accepted = false;
    std::uint64_t start = 0;  // accepted: the offset to send from
    DeclineReason reason = DeclineReason::None;
    std::uint64_t needed = 0;  // NoSpace: bytes needed and free on the receiver
    std::uint64_t free = 0;
    std::string detail;
};
struct Answer {
    std::uint32_t transfer = 0;
    std::vector<EntryAnswer> entries;  // one per offered entry
};

struct Data {
    std::uint32_t transfer = 0;
    std::uint16_t entry = 0;
    std::uint64_t offset = 0;
    ByteView bytes;  // points into the message; 1..kMaxDataBytes
};

struct EntryEnd {
    std::uint32_t transfer = 0;
    std::uint16_t entry = 0;
    Sha256 sha256{};
};

struct EntryResult {
    std::uint32_t transfer = 0;
    std::uint16_t entry = 0;
    bool saved = false;
    std::string detail;  // why it was not saved
};

// Confirm: the receiver has this many bytes of the entry on disk. Resume: send the entry again
// from this offset (after the stream was opened again).
struct EntryOffset {
    std::uint32_t transfer = 0;
    std::uint16_t entry = 0;
    std::uint64_t offset = 0;
};

struct Cancel {
    std::uint32_t transfer = 0;
    std::uint16_t entry = kWholeTransfer;
    std::string reason;
};

struct ListRequest {
    std::uint32_t request = 0;
    std::string path;  // empty: the top level (drives and the user's folders)
};

struct Fetch {
    std::uint32_t transfer = 0;
    std::vector<std::string> paths;  // full paths on the answering device, 1..kMaxEntries
};

// The type of a message; nullopt for an empty one or an unknown type.
std::optional<FileMessageType> file_message_type(ByteView message);

Bytes build_offer(const Offer& m);
std::optional<Offer> read_offer(ByteView message);
Bytes build_answer(const Answer& m);
std::optional<Answer> read_answer(ByteView message);
// Writes the Data header in front of `bytes` into `out` (reused from call to call).
void build_data(std::uint32_t transfer, std::uint16_t entry, std::uint64_t offset,
                ByteView bytes, Bytes& out);
std::optional<Data> read_data(ByteView message);
Bytes build_entry_end(const EntryEnd& m);
std::optional<EntryEnd> read_entry_end(ByteView message);
Bytes build_entry_result(const EntryResult& m);
std::optional<EntryResult> read_entry_result(ByteView message);
Bytes build_entry_offset(FileMessageType type, const EntryOffset& m);  // Confirm or Resume
std::optional<EntryOffset> read_entry_offset(ByteView message);
Bytes build_cancel(const Cancel& m);
std::optional<Cancel> read_cancel(ByteView message);
Bytes build_list_request(const ListRequest& m);
std::optional<ListRequest> read_list_request(ByteView message);
// Entries beyond what fits in one message are left out (`truncated` says so).
Bytes build_list_answer(const Listing& m, bool* truncated = nullptr);
std::optional<Listing> read_list_answer(ByteView message);
Bytes build_fetch(const Fetch& m);
std::optional<Fetch> read_fetch(ByteView message);

}  // namespace kelu::files
