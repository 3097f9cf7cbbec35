// Files sent to a real HostApp on the LAN by a scripted controller: the encrypted handshake of
// the program's own pieces, then the session's file stream opened as a client opens it (TCP to
// the host's session port, sealed "KEFT" frames) carrying messages the controller writes itself.
// Hostile names are declined with their reason and nothing lands outside the received-files
// folder; data past an offer, or for entries never accepted, is not written.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "crypto/sha256.h"
#include "files/file_messages.h"
#include "files/path_text.h"
#include "files/received_path.h"
#include "host/host_session_support.h"
#include "host/secure_client.h"
#include "secure/channel_stream_cipher.h"
#include "secure/client_handshake.h"
#include "support/device_key_support.h"

using namespace kelu;
using namespace kelu::host_test;

namespace {

namespace fs = std::filesystem;
using files::FileMessageType;

// The controller's end of the file stream: everything the host sends is kept in order.
class FileStream {
public:
    // Connects to the host's session port as a LAN client does (the host listens once the
    // session has started), with the session's keys.
    bool open(const net::Endpoint& host, const std::shared_ptr<secure::SecureChannel>& channel) {
        stream_.set_purpose(protocol::StreamPurpose::File);
        stream_.set_cipher(std::make_shared<secure::ChannelStreamCipher>(channel));
        const auto end = Clock::now() + 8000ms;
        while (!stream_.connect(host, host.port, protocol::StreamRole::Client, {}, 0)) {
            if (Clock::now() >= end) return false;
            Sleep(100);
        }
        return true;
    }
    bool send(const files::Bytes& message) { return stream_.send_file_message(message); }
    void close() { stream_.close(); }
    bool send_data(std::uint32_t transfer, std::uint16_t entry, std::uint64_t offset,
                   files::ByteView bytes) {
        files::Bytes m;
        files::build_data(transfer, entry, offset, bytes, m);
        return send(m);
    }
    bool send_end(std::uint32_t transfer, std::uint16_t entry, files::ByteView content) {
        files::EntryEnd end{transfer, entry, {}};
        const auto digest = crypto::sha256({content});
        if (!digest) return false;
        std::copy(digest->begin(), digest->end(), end.sha256.begin());
        return send(files::build_entry_end(end));
    }
    // The next message of `type` that `match` takes; every message read on the way is kept.
    std::optional<files::Bytes> wait_for(
        FileMessageType type, const std::function<bool(const files::Bytes&)>& match =
                                  [](const files::Bytes&) { return true; }) {
        const auto end = Clock::now() + 8000ms;
        files::Bytes m;
        while (Clock::now() < end) {
            if (!stream_.receive_file_message(m, 50)) {
                if (stream_.is_broken()) return std::nullopt;
                continue;
            }
            received.push_back(m);
            if (files::file_message_type(m) == type && match(m)) return m;
        }
        return std::nullopt;
    }
    // The entries that messages of `type` (Confirm, Resume, Cancel or EntryResult) named.
    std::vector<std::uint16_t> entries_named(FileMessageType type) const {
        std::vector<std::uint16_t> out;
        for (const files::Bytes& m : received) {
            if (files::file_message_type(m) != type) continue;
            if (type == FileMessageType::Cancel) {
                if (auto c = files::read_cancel(m)) out.push_back(c->entry);
            } else if (type == FileMessageType::EntryResult) {
                if (auto r = files::read_entry_result(m)) out.push_back(r->entry);
            } else if (auto o = files::read_entry_offset(m)) {
                out.push_back(o->entry);
            }
        }
        return out;
    }

    std::vector<files::Bytes> received;

private:
    net::RelayStream stream_;
};

files::Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    files::Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// A file's content as a snapshot holds it: short ones as they are, longer ones by size and
// digest, so that a difference stays readable.
std::string content_note(const std::string& content) {
    if (content.size() <= 64) return content;
    const auto digest = crypto::sha256(
        {files::ByteView(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())});
    std::string hex;
    for (std::size_t i = 0; digest && i < 8; ++i) {
        static const char* kDigits = "0123456789abcdef";
        hex += kDigits[(*digest)[i] >> 4];
        hex += kDigits[(*digest)[i] & 15];
    }
    return std::to_string(content.size()) + " bytes, SHA-256 " + hex + "...";
}

// Everything under a folder: relative path -> content ("<folder>" for folders).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = files::generic_utf8_of(e.path().lexically_relative(folder));
        out[name] = e.is_directory() ? "<folder>" : content_note(read_file(e.path()));
    }
    return out;
}

// A watch folder with the received-files folder inside it, a file beside it and a sibling
// folder with a file of its own; the host runs with "ReceivedFilesFolder" set to it, and a
// session and its file stream are open.
class HostFilesWire : public HostAppTest {
protected:
    void SetUp() override {
        HostAppTest::SetUp();
        watch_ = fs::temp_directory_path() /
                 ("kelu-hostile-" + std::to_string(std::random_device{}()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(watch_);
        received_ = watch_ / "received";
        fs::create_directories(received_);
        fs::create_directories(watch_ / "sibling");
        write_file(watch_ / "beside.txt", "beside");
        write_file(watch_ / "sibling" / "marker.txt", "marker");
        before_ = snapshot(watch_);
        store_settings([&](config::AppConfig& c) {
            c.UnencryptedPeers = config::UnencryptedPeers::Refuse;
            c.ReceivedFilesFolder = files::utf8_of(received_);
        });
        // A client that comes back from another port is heard at once (see the last case).
        host_ =
            std::make_unique<RunningHost>(port_, relay::RelayEndpoint{}, [](host::HostApp& app) {
                host::GuardTimings t;
                t.move = 100ms;
                t.reconnect_window = 200ms;
                app.set_guard_timings(t);
            });
        client_ = std::make_unique<SecureClient>(host_->endpoint());
        ASSERT_TRUE(client_->connect());
        ASSERT_TRUE(host_->wait_session(true));
        ASSERT_NE(client_->host_flags & protocol::kHelloAckFlagFiles, 0);
        ASSERT_TRUE(files_.open(host_->endpoint(), client_->channel));
    }
    void TearDown() override {
        if (client_) client_->peer.send(MessageType::Bye, protocol::build_bye(0, {}));
        if (host_) host_->stop();
        client_.reset();
        host_.reset();
        std::error_code ec;
        fs::remove_all(watch_, ec);
        HostAppTest::TearDown();
    }

    // Sends the offer and returns the host's answer to it.
    std::optional<files::Answer> offer(const files::Offer& o) {
        if (!files_.send(files::build_offer(o))) return std::nullopt;
        const auto m = files_.wait_for(FileMessageType::Answer, [&](const files::Bytes& b) {
            const auto a = files::read_answer(b);
            return a && a->transfer == o.transfer;
        });
        if (!m) return std::nullopt;
        return files::read_answer(*m);
    }
    // Sends a whole file entry and waits for the host's result; true when it was saved.
    bool send_whole(std::uint32_t transfer, std::uint16_t entry, const files::Bytes& content) {
        for (std::size_t at = 0; at < content.size(); at += files::kMaxDataBytes) {
            const std::size_t n = std::min(files::kMaxDataBytes, content.size() - at);
            if (!files_.send_data(transfer, entry, at, files::ByteView(content).subspan(at, n)))
                return false;
        }
        if (!files_.send_end(transfer, entry, content)) return false;
        const auto result =
            files_.wait_for(FileMessageType::EntryResult, [&](const files::Bytes& b) {
                const auto r = files::read_entry_result(b);
                return r && r->transfer == transfer && r->entry == entry;
            });
        if (!result) return false;
        const auto r = files::read_entry_result(*result);
        return r && r->saved;
    }

    fs::path watch_, received_;
    std::map<std::string, std::string> before_;
    std::unique_ptr<RunningHost> host_;
    std::unique_ptr<SecureClient> client_;
    FileStream files_;
};

// One offer holding a table of hostile names and one good file: each hostile entry is declined
// as a name this device cannot write, with its reason; data and an end sent for the declined
// entries anyway are not written and get no answer; the good file lands in the folder; and the
// watch folder around it is exactly as it was.
TEST_F(HostFilesWire, HostileNamesAreDeclinedAndNothingLandsOutsideTheFolder) {
    struct Row {
        std::string path;
        std::string reason;  // a part of the detail the answer gives
    };
    // Rooted paths, aimed where a careless receiver would write them: into the watch folder,
    // beside the received-files folder (or at a share).
    const std::vector<std::string> rooted = {
        "/" + files::generic_utf8_of(watch_.relative_path()) + "/escaped-absolute.txt",
        files::generic_utf8_of(watch_) + "/escaped-drive.txt",
        "//kelu-server/share/escaped-unc.txt",
    };
    // A whole path (folder, separator, path) of 260 UTF-16 units, one more than Windows takes.
    const std::size_t folder_units = files::utf16_units(files::utf8_of(received_));
    ASSERT_LT(folder_units + 1 + 102, files::kMaxWholePathUnits);
    const std::string too_long_path =
        std::string(100, 'p') + "/" +
        std::string(files::kMaxWholePathUnits - folder_units - 101, 'q');
    const std::vector<Row> hostile = {
        {rooted[0], "an absolute path"},
        {rooted[1], "a colon"},
        {rooted[2], "an absolute path"},
        {"\\\\kelu-server\\share\\escaped-unc.txt", "a backslash"},
        {"../escaped-dotdot.txt", "a \"..\" folder"},
        {"inner/../../escaped-inner.txt", "a \"..\" folder"},
        {"../sibling/marker.txt", "a \"..\" folder"},
        {"good.bin:hidden", "a colon"},
        {"stream.txt::$DATA", "a colon"},
        {"CON", "a reserved device name"},
        {"con.txt", "a reserved device name"},
        {"PRN", "a reserved device name"},
        {"Prn.log", "a reserved device name"},
        {"AUX", "a reserved device name"},
        {"aux.c", "a reserved device name"},
        {"NUL", "a reserved device name"},
        {"nul.tar.gz", "a reserved device name"},
        {"COM1", "a reserved device name"},
        {"com1.txt", "a reserved device name"},
        {"LPT9", "a reserved device name"},
        {"lpt9.doc", "a reserved device name"},
        {"inner/NUL/inside.txt", "a reserved device name"},
        {"trailing-dot.", "ends in a dot or a space"},
        {"inner./inside.txt", "ends in a dot or a space"},
        {"trailing-space ", "ends in a dot or a space"},
        {"control\x01.txt", "a control character"},
        {"new\nline.txt", "a control character"},
        {"delete\x7F.txt", "a control character"},
        {"star*.txt", "a character Windows does not allow"},
        {"quote\".txt", "a character Windows does not allow"},
        {"\xFF\xFE.txt", "not valid text"},
        {"inner//inside.txt", "an empty folder name"},
        {std::string(256, 'n'), "a name longer than Windows allows"},
        {too_long_path, "a path longer than Windows allows"},
    };
    const files::Bytes good = random_bytes(files::kMaxDataBytes + 1000, 7);  // two Data messages
    files::Offer o;
    o.transfer = 41;
    for (const Row& row : hostile) o.entries.push_back({false, 6, 0, row.path});
    const auto good_entry = static_cast<std::uint16_t>(o.entries.size());
    o.entries.push_back({false, good.size(), 0, "good.bin"});
    o.entries.push_back({false, 6, 0, "GOOD.BIN"});  // the same name again, in other letters

    const auto answer = offer(o);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->entries.size(), o.entries.size());
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << i << ": " << hostile[i].path.substr(0, 60));
        const files::EntryAnswer& a = answer->entries[i];
        EXPECT_FALSE(a.accepted);
        EXPECT_EQ(a.reason, files::DeclineReason::BadName);
        EXPECT_NE(a.detail.find(hostile[i].reason), std::string::npos) << a.detail;
    }
    ASSERT_TRUE(answer->entries[good_entry].accepted);
    EXPECT_EQ(answer->entries[good_entry].start, 0u);
    const files::EntryAnswer& twice = answer->entries[good_entry + 1];
    EXPECT_FALSE(twice.accepted);
    EXPECT_EQ(twice.reason, files::DeclineReason::BadName);
    EXPECT_NE(twice.detail.find("the same name twice"), std::string::npos) << twice.detail;

    // A controller that goes on regardless: data and an end for every declined entry.
    const std::string evil = "evil!\n";
    const files::ByteView evil_bytes(reinterpret_cast<const std::uint8_t*>(evil.data()),
                                     evil.size());
    for (std::uint16_t i = 0; i < o.entries.size(); ++i) {
        if (i == good_entry) continue;
        ASSERT_TRUE(files_.send_data(o.transfer, i, 0, evil_bytes));
        ASSERT_TRUE(files_.send_end(o.transfer, i, evil_bytes));
    }
    // The stream is read in order: once the good file's result is here, all of the above was
    // handled.
    ASSERT_TRUE(send_whole(o.transfer, good_entry, good));
    for (FileMessageType type : {FileMessageType::Confirm, FileMessageType::Resume,
                                 FileMessageType::EntryResult, FileMessageType::Cancel})
        for (std::uint16_t entry : files_.entries_named(type))
            EXPECT_EQ(entry, good_entry) << "message type " << int(type) << " for entry " << entry;

    std::map<std::string, std::string> expected = before_;
    expected["received/good.bin"] = content_note(std::string(good.begin(), good.end()));
    EXPECT_EQ(snapshot(watch_), expected);
    // Nor where a rooted path lands when joined to the folder or read against this process's
    // current drive.
    for (const std::string& p : rooted) {
        std::error_code ec;
        EXPECT_FALSE(fs::exists(received_ / files::path_of_utf8(p), ec)) << p;
        EXPECT_FALSE(fs::exists(fs::absolute(files::path_of_utf8(p)), ec)) << p;
    }
}

// Data past an entry's offered size ends that entry with a Cancel and is not written (whether
// it comes after the whole file, in one message too long, or for an empty file); data for a
// transfer never offered, an entry the offer does not have, or an entry already cancelled is
// ignored. The entry after them arrives whole.
TEST_F(HostFilesWire, DataBeyondTheOfferIsRefusedWithoutWriting) {
    struct Piece {
        std::uint64_t offset;
        std::size_t bytes;
    };
    struct Row {
        const char* name;
        std::uint64_t size;
        std::vector<Piece> pieces;
    };
    const std::vector<Row> rows = {
        {"whole-then-more.bin", 10, {{0, 10}, {10, 1}}},
        {"too-long-at-once.bin", 10, {{0, 11}}},
        {"empty.bin", 0, {{0, 1}}},
    };
    files::Offer o;
    o.transfer = 42;
    for (const Row& row : rows) o.entries.push_back({false, row.size, 0, row.name});
    const auto last = static_cast<std::uint16_t>(o.entries.size());
    const files::Bytes content = random_bytes(3000, 8);
    o.entries.push_back({false, content.size(), 0, "last.bin"});
    const auto answer = offer(o);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->entries.size(), o.entries.size());
    for (const files::EntryAnswer& a : answer->entries) ASSERT_TRUE(a.accepted);

    const files::Bytes filler = random_bytes(64, 9);
    for (std::uint16_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        for (const Piece& p : rows[i].pieces)
            ASSERT_TRUE(
                files_.send_data(o.transfer, i, p.offset, files::ByteView(filler).first(p.bytes)));
        const auto cancel = files_.wait_for(FileMessageType::Cancel, [&](const files::Bytes& b) {
            const auto c = files::read_cancel(b);
            return c && c->transfer == o.transfer && c->entry == i;
        });
        EXPECT_TRUE(cancel);
        // Refused for good: neither its data from the start again nor an end saves it.
        const files::ByteView whole = files::ByteView(filler).first(rows[i].size);
        if (!whole.empty()) {
            ASSERT_TRUE(files_.send_data(o.transfer, i, 0, whole));
        }
        ASSERT_TRUE(files_.send_end(o.transfer, i, whole));
    }
    ASSERT_TRUE(files_.send_data(99, 0, 0, files::ByteView(filler)));  // never offered
    ASSERT_TRUE(files_.send_data(o.transfer, last + 1, 0, files::ByteView(filler)));  // no entry
    ASSERT_TRUE(send_whole(o.transfer, last, content));

    // Nothing for the refused entries after their Cancel; no Confirm past an offered size.
    EXPECT_EQ(files_.entries_named(FileMessageType::EntryResult), std::vector<std::uint16_t>{last});
    for (const files::Bytes& m : files_.received) {
        if (files::file_message_type(m) != FileMessageType::Confirm) continue;
        const auto c = files::read_entry_offset(m);
        ASSERT_TRUE(c);
        ASSERT_LT(c->entry, o.entries.size());
        EXPECT_LE(c->offset, o.entries[c->entry].size) << "entry " << c->entry;
    }
    std::map<std::string, std::string> expected = before_;
    expected["received/last.bin"] = content_note(std::string(content.begin(), content.end()));
    EXPECT_EQ(snapshot(watch_), expected);
}

// A client that comes back from another port in the middle of a file (its process kept going,
// its address changed) proves its key again and takes its session back; its new file stream is
// accepted from there, and the host says where the file stands, so the rest follows from there
// and the file lands whole.
TEST_F(HostFilesWire, AClientBackFromAnotherPortGoesOnWithItsFile) {
    const files::Bytes content = random_bytes(3 * 1048576 + 500, 10);
    files::Offer o;
    o.transfer = 43;
    o.entries.push_back({false, content.size(), 0, "moved.bin"});
    const auto answer = offer(o);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->entries.at(0).accepted);
    const std::size_t first = 5 * files::kMaxDataBytes;  // past the first confirmation
    for (std::size_t at = 0; at < first; at += files::kMaxDataBytes)
        ASSERT_TRUE(files_.send_data(o.transfer, 0, at,
                                     files::ByteView(content).subspan(at, files::kMaxDataBytes)));
    ASSERT_TRUE(files_.wait_for(FileMessageType::Confirm));
    files_.close();
    std::this_thread::sleep_for(300ms);

    SecureClient again(host_->endpoint(), client_->key());  // another UDP port, the same key
    ASSERT_TRUE(again.connect());
    // A stream taken in while the host still held the old keys is closed by it: the client
    // opens it again, as its file link does.
    FileStream moved;
    std::optional<files::Bytes> resume;
    for (int attempt = 0; attempt < 5 && !resume; ++attempt) {
        ASSERT_TRUE(moved.open(host_->endpoint(), again.channel));
        resume = moved.wait_for(FileMessageType::Resume);
    }
    ASSERT_TRUE(resume) << "the host did not say where the file stands";
    const auto at = files::read_entry_offset(*resume);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->transfer, o.transfer);
    EXPECT_GE(at->offset, 1048576u);
    EXPECT_LE(at->offset, first);
    for (std::size_t from = at->offset; from < content.size(); from += files::kMaxDataBytes) {
        const std::size_t n = std::min(files::kMaxDataBytes, content.size() - from);
        ASSERT_TRUE(
            moved.send_data(o.transfer, 0, from, files::ByteView(content).subspan(from, n)));
    }
    ASSERT_TRUE(moved.send_end(o.transfer, 0, content));
    const auto result = moved.wait_for(FileMessageType::EntryResult);
    ASSERT_TRUE(result);
    EXPECT_TRUE(files::read_entry_result(*result)->saved);
    EXPECT_EQ(read_file(received_ / "moved.bin"), std::string(content.begin(), content.end()));
    again.peer.send(MessageType::Bye, protocol::build_bye(0, {}));
}

}  // namespace
