/*
 * Encodes and decodes the messages that the two sides of a file stream exchange. Each message
 * starts with its type byte; numbers follow lowest byte first, and texts with a 16-bit length in
 * front. The build functions append fields through Writer, except for Data, which fills a buffer
 * of the caller's. The read functions take the fields in the same order through Reader and return
 * nothing when the type, a length, a count or a checked value is out of bounds. A build function
 * and its read function must change together, since the fields are told apart by position alone.
 */
#include "files/file_messages.h"

#include <cstring>

namespace kelu::files {

namespace {

class Writer {
public:
    explicit Writer(FileMessageType type) { out_.push_back(static_cast<std::uint8_t>(type)); }
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) { le(v, 2); }
    void u32(std::uint32_t v) { le(v, 4); }
    void u64(std::uint64_t v) { le(v, 8); }
    void text(const std::string& s) {
        // The prefix has 16 bits, so a text must not exceed 65535 bytes.
        u16(static_cast<std::uint16_t>(s.size()));
        out_.insert(out_.end(), s.begin(), s.end());
    }
    void bytes(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
    std::size_t size() const { return out_.size(); }
    void cut(std::size_t size) { out_.resize(size); }
    // Handed out as a reference so that a builder can move the finished buffer out instead of
    // copying it; the Writer is done after that.
    Bytes& out() { return out_; }

private:
    // For example, the u16 0x1234 goes out as the bytes 34 12.
    void le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    Bytes out_;
};

// Reads fields in order; once a read runs past the end every later read fails too.
class Reader {
public:
    // An empty message or one of another type fails from the start. `at_` is 1 even for an empty
    // message, so has() must test ok_ before it subtracts, or the size would wrap round.
    Reader(ByteView m, FileMessageType type) : m_(m) {
        ok_ = !m.empty() && m[0] == static_cast<std::uint8_t>(type);
        at_ = 1;
    }
    bool u8(std::uint8_t& v) {
        std::uint64_t w = 0;
        if (!le(w, 1)) return false;
        v = static_cast<std::uint8_t>(w);
        return true;
    }
    bool u16(std::uint16_t& v) {
        std::uint64_t w = 0;
        if (!le(w, 2)) return false;
        v = static_cast<std::uint16_t>(w);
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::uint64_t w = 0;
        if (!le(w, 4)) return false;
        v = static_cast<std::uint32_t>(w);
        return true;
    }
    bool u64(std::uint64_t& v) { return le(v, 8); }
    bool i64(std::int64_t& v) {
        std::uint64_t w = 0;
        if (!le(w, 8)) return false;
        // Undoes the builders' cast to unsigned: -1 travels as eight FF bytes and comes back as
        // -1.
        v = static_cast<std::int64_t>(w);
        return true;
    }
    // A text of at most `limit` bytes.
    bool text(std::string& s, std::size_t limit) {
        std::uint16_t n = 0;
        // A length above the limit fails the whole message, even when that many bytes are present.
        if (!u16(n) || n > limit || !has(n)) return ok_ = false;
        s.assign(reinterpret_cast<const char*>(m_.data() + at_), n);
        at_ += n;
        return true;
    }
    bool raw(std::uint8_t* out, std::size_t n) {
        if (!has(n)) return ok_ = false;
        std::memcpy(out, m_.data() + at_, n);
        at_ += n;
        return true;
    }
    ByteView rest() const { return ok_ ? m_.subspan(at_) : ByteView{}; }
    // Everything was read and nothing is left over.
    bool done() const { return ok_ && at_ == m_.size(); }
    bool ok() const { return ok_; }

private:
    // Compares `n` with what is left instead of adding it to `at_`, so no sum can overflow.
    bool has(std::size_t n) const { return ok_ && m_.size() - at_ >= n; }
    bool le(std::uint64_t& v, int n) {
        if (!has(static_cast<std::size_t>(n))) return ok_ = false;
        v = 0;
        for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(m_[at_ + i]) << (8 * i);
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    ByteView m_;
    std::size_t at_ = 0;
    bool ok_ = false;
};

std::string clipped(const std::string& s, std::size_t limit) {
    if (s.size() <= limit) return s;
    // s[n] is the first byte cut off, and while it continues a sequence the cut moves left. "abcé"
    // has 5 bytes; with a limit of 4 it becomes "abc", without half of the é.
    std::size_t n = limit;
    // Never cut a UTF-8 sequence in two.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::optional<FileMessageType> file_message_type(ByteView message) {
    if (message.empty()) return std::nullopt;
    const std::uint8_t t = message[0];
    // This range test needs Offer to be the lowest value and Fetch the highest; a type added
    // outside that span needs a new bound here.
    if (t < static_cast<std::uint8_t>(FileMessageType::Offer) ||
        t > static_cast<std::uint8_t>(FileMessageType::Fetch))
        return std::nullopt;
    return static_cast<FileMessageType>(t);
}

// Offer: transfer u32, count u16, then per entry flags u8 (bit 0: folder), size u64,
// modified i64, path (u16 length, UTF-8).
Bytes build_offer(const Offer& m) {
    // One file with the path "a.txt" makes 31 bytes: 7 for type, transfer and count, then 1 + 8 +
    // 8 + 2 + 5. The entries must already keep to what read_offer accepts.
    Writer w(FileMessageType::Offer);
    w.u32(m.transfer);
    w.u16(static_cast<std::uint16_t>(m.entries.size()));
    for (const OfferEntry& e : m.entries) {
        w.u8(e.folder ? 1 : 0);
        w.u64(e.size);
        w.u64(static_cast<std::uint64_t>(e.modified_ms));
        w.text(e.path);
    }
    return std::move(w.out());
}

std::optional<Offer> read_offer(ByteView message) {
    Reader r(message, FileMessageType::Offer);
    Offer m;
    std::uint16_t count = 0;
    // The count is checked before the resize, so a message cannot make the reader allocate more
    // than kMaxEntries entries.
    if (!r.u32(m.transfer) || !r.u16(count) || count == 0 || count > kMaxEntries)
        return std::nullopt;
    m.entries.resize(count);
    for (OfferEntry& e : m.entries) {
        std::uint8_t flags = 0;
        // Bit 0 is the only flag defined, so a value above 1 refuses the offer, as does an entry
        // without a path.
        if (!r.u8(flags) || flags > 1 || !r.u64(e.size) || !r.i64(e.modified_ms) ||
            !r.text(e.path, kMaxPathBytes) || e.path.empty())
            return std::nullopt;
        e.folder = flags == 1;
        if (e.folder && e.size != 0) return std::nullopt;
    }
    if (!r.done()) return std::nullopt;
    return m;
}

// Answer: transfer u32, count u16, then per entry accepted u8 (1/0); accepted: start u64;
// declined: reason u8, needed u64, free u64, detail text.
Bytes build_answer(const Answer& m) {
    Writer w(FileMessageType::Answer);
    w.u32(m.transfer);
    w.u16(static_cast<std::uint16_t>(m.entries.size()));
    // The entries carry no number, so their order is what ties each one to an entry of the offer.
    // An accepted one takes 9 bytes, a declined one 20 plus its detail.
    for (const EntryAnswer& e : m.entries) {
        w.u8(e.accepted ? 1 : 0);
        if (e.accepted) {
            w.u64(e.start);
        } else {
            w.u8(static_cast<std::uint8_t>(e.reason));
            w.u64(e.needed);
            w.u64(e.free);
            w.text(clipped(e.detail, kMaxReasonBytes));
        }
    }
    return std::move(w.out());
}

std::optional<Answer> read_answer(ByteView message) {
    Reader r(message, FileMessageType::Answer);
    Answer m;
    std::uint16_t count = 0;
    if (!r.u32(m.transfer) || !r.u16(count) || count == 0 || count > kMaxEntries)
        return std::nullopt;
    m.entries.resize(count);
    for (EntryAnswer& e : m.entries) {
        std::uint8_t accepted = 0;
        if (!r.u8(accepted) || accepted > 1) return std::nullopt;
        e.accepted = accepted == 1;
        if (e.accepted) {
            if (!r.u64(e.start)) return std::nullopt;
            continue;
        }
        std::uint8_t reason = 0;
        // Reasons run from 1 to Other; the range is checked before the cast below, so 0 or an
        // unknown reason refuses the message.
        if (!r.u8(reason) || reason < 1 || reason > static_cast<std::uint8_t>(DeclineReason::Other) ||
            !r.u64(e.needed) || !r.u64(e.free) || !r.text(e.detail, kMaxReasonBytes))
            return std::nullopt;
        e.reason = static_cast<DeclineReason>(reason);
    }
    if (!r.done()) return std::nullopt;
    return m;
}

// Data: transfer u32, entry u16, offset u64, then the bytes to the end of the message.
void build_data(std::uint32_t transfer, std::uint16_t entry, std::uint64_t offset,
                ByteView bytes, Bytes& out) {
    // The header is 1 + 4 + 2 + 8 = 15 bytes, so the data starts at index 15. A reused `out` keeps
    // its capacity, which spares an allocation per message; `bytes` must not point into it, since
    // the resize may move its contents.
    out.resize(15 + bytes.size());
    out[0] = static_cast<std::uint8_t>(FileMessageType::Data);
    protocol::write_le32(&out[1], transfer);
    protocol::write_le16(&out[5], entry);
    for (int i = 0; i < 8; ++i) out[7 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    if (!bytes.empty()) std::memcpy(&out[15], bytes.data(), bytes.size());
}

std::optional<Data> read_data(ByteView message) {
    Reader r(message, FileMessageType::Data);
    Data m;
    if (!r.u32(m.transfer) || !r.u16(m.entry) || !r.u64(m.offset)) return std::nullopt;
    // There is no done() check, as the payload is whatever is left. The result points into
    // `message` and must be used before that buffer changes or goes away.
    m.bytes = r.rest();
    if (m.bytes.empty() || m.bytes.size() > kMaxDataBytes) return std::nullopt;
    return m;
}

// EntryEnd: transfer u32, entry u16, SHA-256 of the whole file (32 bytes).
Bytes build_entry_end(const EntryEnd& m) {
    Writer w(FileMessageType::EntryEnd);
    w.u32(m.transfer);
    w.u16(m.entry);
    w.bytes(m.sha256.data(), m.sha256.size());
    return std::move(w.out());
}

std::optional<EntryEnd> read_entry_end(ByteView message) {
    Reader r(message, FileMessageType::EntryEnd);
    EntryEnd m;
    if (!r.u32(m.transfer) || !r.u16(m.entry) || !r.raw(m.sha256.data(), m.sha256.size()) ||
        !r.done())
        return std::nullopt;
    return m;
}

// EntryResult: transfer u32, entry u16, saved u8 (1/0), detail text.
Bytes build_entry_result(const EntryResult& m) {
    Writer w(FileMessageType::EntryResult);
    w.u32(m.transfer);
    w.u16(m.entry);
    w.u8(m.saved ? 1 : 0);
    // Clipped to the limit that read_entry_result sets; a longer detail would make the other side
    // refuse the whole message.
    w.text(clipped(m.detail, kMaxReasonBytes));
    return std::move(w.out());
}

std::optional<EntryResult> read_entry_result(ByteView message) {
    Reader r(message, FileMessageType::EntryResult);
    EntryResult m;
    std::uint8_t saved = 0;
    if (!r.u32(m.transfer) || !r.u16(m.entry) || !r.u8(saved) || saved > 1 ||
        !r.text(m.detail, kMaxReasonBytes) || !r.done())
        return std::nullopt;
    m.saved = saved == 1;
    return m;
}

// Confirm and Resume: transfer u32, entry u16, offset u64.
Bytes build_entry_offset(FileMessageType type, const EntryOffset& m) {
    // `type` has to be Confirm or Resume, the two that read_entry_offset takes.
    Writer w(type);
    w.u32(m.transfer);
    w.u16(m.entry);
    w.u64(m.offset);
    return std::move(w.out());
}

std::optional<EntryOffset> read_entry_offset(ByteView message) {
    const auto type = file_message_type(message);
    // Either type is accepted, but the result does not say which it was; a caller that needs to
    // know asks file_message_type.
    if (type != FileMessageType::Confirm && type != FileMessageType::Resume) return std::nullopt;
    Reader r(message, *type);
    EntryOffset m;
    if (!r.u32(m.transfer) || !r.u16(m.entry) || !r.u64(m.offset) || !r.done())
        return std::nullopt;
    return m;
}

// Cancel: transfer u32, entry u16 (0xFFFF: all of it), reason text.
Bytes build_cancel(const Cancel& m) {
    Writer w(FileMessageType::Cancel);
    w.u32(m.transfer);
    w.u16(m.entry);
    w.text(clipped(m.reason, kMaxReasonBytes));
    return std::move(w.out());
}

std::optional<Cancel> read_cancel(ByteView message) {
    Reader r(message, FileMessageType::Cancel);
    Cancel m;
    // 0xFFFF comes through as an ordinary number, so whoever uses `entry` as an index has to test
    // for it first.
    if (!r.u32(m.transfer) || !r.u16(m.entry) || !r.text(m.reason, kMaxReasonBytes) || !r.done())
        return std::nullopt;
    return m;
}

// ListRequest: request u32, path text.
Bytes build_list_request(const ListRequest& m) {
    Writer w(FileMessageType::ListRequest);
    w.u32(m.request);
    w.text(m.path);
    return std::move(w.out());
}

std::optional<ListRequest> read_list_request(ByteView message) {
    Reader r(message, FileMessageType::ListRequest);
    ListRequest m;
    // Unlike in an offer or a fetch, an empty path is accepted here.
    if (!r.u32(m.request) || !r.text(m.path, kMaxPathBytes) || !r.done()) return std::nullopt;
    return m;
}

// ListAnswer: request u32, ok u8 (1/0), error text, path text, parent text, count u16, then per
// entry kind u8, size u64, modified i64, name text, path text.
Bytes build_list_answer(const Listing& m, bool* truncated) {
    Writer w(FileMessageType::ListAnswer);
    w.u32(m.request);
    w.u8(m.ok ? 1 : 0);
    w.text(clipped(m.error, kMaxReasonBytes));
    w.text(clipped(m.path, kMaxPathBytes));
    w.text(clipped(m.parent, kMaxPathBytes));
    // Remembered as an index, because later writes may move the buffer. The count is not known
    // until the entries are in, so a zero holds its two bytes.
    const std::size_t count_at = w.size();
    w.u16(0);
    std::size_t count = 0;
    for (const ListingEntry& e : m.entries) {
        // The first entry that cannot be sent ends the list, so what goes out is an unbroken
        // beginning of m.entries.
        if (count == kMaxListingEntries || e.name.size() > kMaxPathBytes ||
            e.path.size() > kMaxPathBytes)
            break;
        const std::size_t before = w.size();
        w.u8(static_cast<std::uint8_t>(e.kind));
        w.u64(e.size);
        w.u64(static_cast<std::uint64_t>(e.modified_ms));
        w.text(e.name);
        w.text(e.path);
        // The size shows only after writing, so an entry that went over is taken back whole. If 3
        // of 5 entries fit, the count is 3 and `truncated` becomes true.
        if (w.size() > kMaxFileMessage) {
            w.cut(before);
            break;
        }
        ++count;
    }
    protocol::write_le16(&w.out()[count_at], static_cast<std::uint16_t>(count));
    if (truncated) *truncated = count < m.entries.size();
    return std::move(w.out());
}

std::optional<Listing> read_list_answer(ByteView message) {
    Reader r(message, FileMessageType::ListAnswer);
    Listing m;
    std::uint8_t ok = 0;
    std::uint16_t count = 0;
    if (!r.u32(m.request) || !r.u8(ok) || ok > 1 || !r.text(m.error, kMaxReasonBytes) ||
        !r.text(m.path, kMaxPathBytes) || !r.text(m.parent, kMaxPathBytes) || !r.u16(count) ||
        count > kMaxListingEntries)
        return std::nullopt;
    m.ok = ok == 1;
    m.entries.resize(count);
    for (ListingEntry& e : m.entries) {
        std::uint8_t kind = 0;
        // A kind beyond Place refuses the whole listing, while an empty name or path is let
        // through.
        if (!r.u8(kind) || kind > static_cast<std::uint8_t>(ListingKind::Place) || !r.u64(e.size) ||
            !r.i64(e.modified_ms) || !r.text(e.name, kMaxPathBytes) ||
            !r.text(e.path, kMaxPathBytes))
            return std::nullopt;
        e.kind = static_cast<ListingKind>(kind);
    }
    if (!r.done()) return std::nullopt;
    return m;
}

// Fetch: transfer u32, count u16, then each path text.
Bytes build_fetch(const Fetch& m) {
    Writer w(FileMessageType::Fetch);
    w.u32(m.transfer);
    w.u16(static_cast<std::uint16_t>(m.paths.size()));
    // Paths are not clipped, since a shortened one would name something else; each must already
    // fit kMaxPathBytes.
    for (const std::string& p : m.paths) w.text(p);
    return std::move(w.out());
}

std::optional<Fetch> read_fetch(ByteView message) {
    Reader r(message, FileMessageType::Fetch);
    Fetch m;
    std::uint16_t count = 0;
    // A fetch has to ask for something: zero paths are refused just like too many.
    if (!r.u32(m.transfer) || !r.u16(count) || count == 0 || count > kMaxEntries)
        return std::nullopt;
    m.paths.resize(count);
    for (std::string& p : m.paths)
        if (!r.text(p, kMaxPathBytes) || p.empty()) return std::nullopt;
    if (!r.done()) return std::nullopt;
    return m;
}

}  // namespace kelu::files
