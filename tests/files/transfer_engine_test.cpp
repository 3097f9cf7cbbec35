// Two engines, the controlling device's and the shared device's, joined by an in-memory stream
// that can drop, over real files in temporary folders.
#include "files/transfer_engine.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <random>

#include "files/path_text.h"

namespace kelu::files {
namespace {

// A file that cannot be opened gives empty Bytes, the same result as an empty file.
Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, so tests can write straight into a nested path or into a
// receiving folder that does not exist yet.
void write_file(const fs::path& p, const Bytes& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// mt19937 gives the same sequence for a given seed, so a test's content is identical on every run.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(gen());
    return b;
}

// Names in the folder, temporary files included.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    // The walk covers subfolders too and throws when the folder itself does not exist. Directory
    // order is unspecified, hence the sort below.
    for (auto& e : fs::recursive_directory_iterator(folder))
        out.push_back(generic_utf8_of(e.path().lexically_relative(folder)));
    std::sort(out.begin(), out.end());
    return out;
}

// Holds both engines and the two message queues that stand for the stream. Nothing moves by
// itself: an engine's send only queues for the other side, and run() delivers and pumps on the
// test thread. Tests steer the stream through up_, drop_after_data_ and corrupt_next_data_, and
// the permission through allowed_.
class TransferEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("kelu-files-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same seed and test name may have left. The two "got"
        // folders are not created here, so they exist only once something is received or a test
        // writes into them.
        fs::remove_all(root_);
        local_ = root_ / "local";
        remote_ = root_ / "remote";
        got_local_ = root_ / "got-local";
        got_remote_ = root_ / "got-remote";
        fs::create_directories(local_);
        fs::create_directories(remote_);
        client_ = std::make_unique<TransferEngine>(links(false));
        host_ = std::make_unique<TransferEngine>(links(true));
    }
    void TearDown() override {
        // The engines go before the folder, because ending them still cleans up part files in it.
        // A test that has already reset them loses nothing: resetting an empty pointer does
        // nothing.
        client_.reset();
        host_.reset();
        fs::remove_all(root_);
    }

    // Builds the callbacks for one side; shared picks the host's queue, board, folder and notes.
    // The lambdas read the fixture's members when called, so a test can change them after the
    // engines are built.
    EngineLinks links(bool shared) {
        EngineLinks l;
        auto* queue = shared ? &to_client_ : &to_host_;
        l.send = [this, queue, shared](ByteView m) {
            if (!up_) return false;
            // Only Data from the client counts down. With drop_after_data_ = 10, nine messages are
            // queued and the tenth is lost as the stream goes down. The counter then stands at 0,
            // and further decrements go negative, so it fires once per setting.
            if (!shared && m[0] == static_cast<std::uint8_t>(FileMessageType::Data) &&
                drop_after_data_ && --*drop_after_data_ == 0) {
                up_ = false;  // the stream drops with this message
                return false;
            }
            // Counts Data in both directions as it is queued, leaving out 15 bytes per message.
            // The message lost at the drop is not counted, as send has returned by then.
            if (m[0] == static_cast<std::uint8_t>(FileMessageType::Data)) data_bytes_ += m.size() - 15;
            // m is only a view of the sender's bytes, so the queue takes its own copy.
            queue->emplace_back(m.begin(), m.end());
            return true;
        };
        l.board = shared ? &host_board_ : &client_board_;
        l.received_folder = [this, shared] { return shared ? got_remote_ : got_local_; };
        l.shared_device = shared;
        l.allowed = [this] { return allowed_; };
        l.top_level = [this] {
            return std::vector<ListingEntry>{{ListingKind::Place, "Documents", utf8_of(remote_)}};
        };
        l.note = [this, shared](const std::string& line) {
            (shared ? host_notes_ : client_notes_).push_back(line);
        };
        l.listed = [this](Listing l) { listings_.push_back(std::move(l)); };
        return l;
    }

    // Delivers messages and writes data until both sides are idle (or the stream is down).
    void run(int limit = 1000000) {
        // Each round delivers all queued messages before pumping, so answers and confirmations are
        // handled before more data is written. The limit stops a pair of engines that never
        // becomes idle.
        while (limit-- > 0) {
            bool busy = false;
            // up_ is checked again for each message, since handling one can make an engine send.
            while (up_ && !to_host_.empty()) {
                Bytes m = std::move(to_host_.front());
                to_host_.pop_front();
                if (corrupt_next_data_ && m[0] == static_cast<std::uint8_t>(FileMessageType::Data)) {
                    // Flips one bit in the last byte of a single Data message on its way to the
                    // host. The length and the leading bytes stay intact, so only the content is
                    // wrong.
                    m.back() ^= 0x40;
                    corrupt_next_data_ = false;
                }
                host_->on_message(m);
                busy = true;
            }
            while (up_ && !to_client_.empty()) {
                Bytes m = std::move(to_client_.front());
                to_client_.pop_front();
                client_->on_message(m);
                busy = true;
            }
            // pump() stands left of the || so that it runs even when busy is already true; the
            // other way round it would be skipped.
            if (up_ && client_->has_data()) busy = client_->pump() || busy;
            if (up_ && host_->has_data()) busy = host_->pump() || busy;
            if (!busy) return;
        }
    }

    // The stream comes back: what was in flight is lost, both sides are told.
    void reconnect() {
        // The queues are emptied before up_ is set, and up_ is set before the engines are told, so
        // whatever they send on reopening is accepted and kept for the next run().
        to_host_.clear();
        to_client_.clear();
        up_ = true;
        client_->on_stream_opened();
        host_->on_stream_opened();
    }

    // An unknown id fails the test through ADD_FAILURE, whatever state the caller expected; an
    // entry index out of range throws.
    EntryState state_of(const TransferBoard& board, std::uint32_t id, std::size_t entry) {
        for (const TransferView& t : board.snapshot())
            if (t.id == id) return t.entries.at(entry).state;
        ADD_FAILURE() << "no transfer " << id;
        return EntryState::Failed;
    }

    // local_ and remote_ hold the files to send or browse; got_local_ is where the client receives
    // and got_remote_ where the host does.
    fs::path root_, local_, remote_, got_local_, got_remote_;
    // Named by destination: the client's messages go into to_host_, the host's into to_client_.
    std::deque<Bytes> to_host_, to_client_;
    bool up_ = true;
    bool allowed_ = true;
    bool corrupt_next_data_ = false;
    std::optional<int> drop_after_data_;
    std::uint64_t data_bytes_ = 0;
    TransferBoard client_board_, host_board_;
    std::vector<std::string> host_notes_, client_notes_;
    std::vector<Listing> listings_;
    // Declared last, so destroyed first: the engines hold pointers to the boards and write notes
    // while they end.
    std::unique_ptr<TransferEngine> client_, host_;
};

TEST_F(TransferEngineTest, SendsASetThatArrivesByteForByte) {
    const std::string arabic = "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1.txt";
    write_file(local_ / "empty.bin", {});
    write_file(local_ / "one.bin", {42});
    // 3145745 bytes, an odd number, so the last chunk is a short one for any even chunk size.
    const Bytes big = random_bytes(3 * 1048576 + 17, 1);
    write_file(local_ / "big.bin", big);
    write_file(local_ / "tree" / "a" / "deep.txt", {'d'});
    fs::create_directories(local_ / "tree" / "empty folder");
    write_file(local_ / path_of_utf8(arabic), {'x', 'y'});
    // A file of that name is there already: it stays, the new one is "one (2).bin".
    write_file(got_remote_ / "one.bin", {1, 2, 3});

    std::string error;
    // An id of 0 means that nothing was started and error says why.
    const auto id = client_->send_paths({local_ / "empty.bin", local_ / "one.bin", local_ / "big.bin",
                                         local_ / "tree", local_ / path_of_utf8(arabic)},
                                        error);
    ASSERT_NE(id, 0u) << error;
    run();
    EXPECT_EQ(read_all(got_remote_ / "big.bin"), big);
    EXPECT_EQ(read_all(got_remote_ / "empty.bin"), Bytes{});
    EXPECT_EQ(read_all(got_remote_ / "one.bin"), (Bytes{1, 2, 3}));
    EXPECT_EQ(read_all(got_remote_ / "one (2).bin"), Bytes{42});
    EXPECT_EQ(read_all(got_remote_ / "tree" / "a" / "deep.txt"), Bytes{'d'});
    EXPECT_TRUE(fs::is_directory(got_remote_ / "tree" / "empty folder"));
    EXPECT_EQ(read_all(got_remote_ / path_of_utf8(arabic)), (Bytes{'x', 'y'}));
    // The modification time travels with the file.
    EXPECT_NEAR(static_cast<double>(unix_ms_of(fs::last_write_time(got_remote_ / "big.bin"))),
                static_cast<double>(unix_ms_of(fs::last_write_time(local_ / "big.bin"))), 2000.0);
    for (const TransferView& t : client_board_.snapshot()) {
        EXPECT_TRUE(t.finished);
        for (const EntryView& e : t.entries) EXPECT_EQ(e.state, EntryState::Done) << e.name;
        EXPECT_EQ(t.total_done(), t.total_size());
    }
    // No temporary file is left; the person on the shared device saw each file.
    for (const std::string& n : names_in(got_remote_)) EXPECT_EQ(n.find("keludesk-part"), std::string::npos) << n;
    // One note per file: empty.bin, one.bin, big.bin, deep.txt and the Arabic name. The folders
    // add none.
    EXPECT_EQ(host_notes_.size(), 5u);
}

TEST_F(TransferEngineTest, ADroppedStreamResumesFromWhatWasConfirmed) {
    const Bytes big = random_bytes(5 * 1048576 + 3, 2);
    write_file(local_ / "big.bin", big);
    std::string error;
    client_->send_paths({local_ / "big.bin"}, error);
    drop_after_data_ = 10;  // about 2.5 MB in
    run();
    EXPECT_FALSE(fs::exists(got_remote_ / "big.bin"));
    drop_after_data_.reset();
    // Taken after the drop, so the difference below covers the second leg only. Sending all
    // 5242883 bytes again would break the bound of 3145731, so at least 2 MB must have been kept.
    const std::uint64_t before = data_bytes_;
    reconnect();
    run();
    EXPECT_EQ(read_all(got_remote_ / "big.bin"), big);
    EXPECT_EQ(state_of(client_board_, 1, 0), EntryState::Done);
    // Only what had not been written went again.
    EXPECT_LT(data_bytes_ - before, big.size() - 2 * 1048576);
}

// A session that ends with a file on its way: both people are told, the sender's window shows
// why, and the receiver keeps no part of it.
TEST_F(TransferEngineTest, ASessionEndingMidFileSaysSoOnBothSides) {
    write_file(local_ / "big.bin", random_bytes(4 * 1048576, 5));
    std::string error;
    const auto id = client_->send_paths({local_ / "big.bin"}, error);
    drop_after_data_ = 5;
    run();
    ASSERT_FALSE(names_in(got_remote_).empty()) << "the part file is there while it moves";
    // The stream is still down, so neither engine can tell the other; each has to report the end
    // from its own side.
    client_.reset();
    host_.reset();
    const std::string why = "The session ended before it was complete";
    EXPECT_EQ(client_notes_.back(), "Not sent: big.bin: " + why);
    EXPECT_EQ(host_notes_.back(), "Not received: big.bin: " + why);
    for (const TransferView& t : client_board_.snapshot()) {
        ASSERT_EQ(t.id, id);
        EXPECT_TRUE(t.finished);
        EXPECT_EQ(t.entries.at(0).state, EntryState::Failed);
        EXPECT_EQ(t.entries.at(0).error, why);
    }
    // The receiving folder itself stays, now empty; names_in would throw if it were gone.
    EXPECT_TRUE(names_in(got_remote_).empty());
}

TEST_F(TransferEngineTest, CancelAndDamageLeaveNothingUnderTheFinalName) {
    write_file(local_ / "big.bin", random_bytes(4 * 1048576, 3));
    std::string error;
    const auto id = client_->send_paths({local_ / "big.bin"}, error);
    drop_after_data_ = 5;
    run();
    drop_after_data_.reset();
    // Unlike reconnect(), this keeps any queued messages and does not tell the engines, so the
    // cancel follows whatever was already on its way.
    up_ = true;
    client_->cancel(id);
    run();
    // Both boards know the transfer by the id the sender gave it.
    EXPECT_EQ(state_of(host_board_, id, 0), EntryState::Cancelled);
    EXPECT_TRUE(names_in(got_remote_).empty());

    write_file(local_ / "small.bin", random_bytes(100000, 4));
    corrupt_next_data_ = true;
    const auto damaged = client_->send_paths({local_ / "small.bin"}, error);
    run();
    EXPECT_EQ(state_of(client_board_, damaged, 0), EntryState::Failed);
    EXPECT_TRUE(names_in(got_remote_).empty());
}

TEST_F(TransferEngineTest, RefusalsInWords) {
    write_file(local_ / "a.txt", {'a'});
    std::string error;
    allowed_ = false;
    auto id = client_->send_paths({local_ / "a.txt"}, error);
    run();
    auto view = client_board_.snapshot().back();
    EXPECT_EQ(view.entries[0].state, EntryState::Declined);
    EXPECT_EQ(view.entries[0].error,
              "The remote device refused files: its permission profile does not allow file "
              "transfer");
    client_->list(utf8_of(remote_));
    run();
    ASSERT_EQ(listings_.size(), 1u);
    EXPECT_FALSE(listings_[0].ok);
    allowed_ = true;

    // More than the disk holds.
    Offer huge{77, {{false, std::uint64_t{1} << 60, 0, "huge.bin"}}};
    // Handed to the host directly, so the client knows nothing of transfer 77. The answer is read
    // from the queue without run(), and the queue is cleared afterwards so that the client never
    // receives it.
    host_->on_message(build_offer(huge));
    ASSERT_FALSE(to_client_.empty());
    auto answer = read_answer(to_client_.back());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->entries[0].reason, DeclineReason::NoSpace);
    const std::string words = decline_text(answer->entries[0]);
    // rfind with position 0 matches at the start only, which makes this a prefix check; the
    // amounts depend on the disk.
    EXPECT_EQ(words.rfind("Not enough space on the remote device: ", 0), 0u) << words;
    EXPECT_NE(words.find(" needed, "), std::string::npos) << words;
    to_client_.clear();

    // Nothing reaches the controlling device that it did not fetch.
    client_->on_message(build_offer({5, {{false, 1, 0, "pushed.exe"}}}));
    answer = read_answer(to_host_.back());
    ASSERT_TRUE(answer);
    // Declined although allowed_ is true again: on this side, what counts is whether the client
    // asked for the files.
    EXPECT_EQ(answer->entries[0].reason, DeclineReason::NotAllowed);
    EXPECT_FALSE(fs::exists(got_local_ / "pushed.exe"));
    (void)id;
}

TEST_F(TransferEngineTest, HostileNamesAreDeclinedAndNothingIsWrittenOutside) {
    // Parent steps, absolute and drive paths, a Windows device name, a stream suffix, a backslash,
    // a trailing dot and a control character; each must be declined on whatever system the test
    // runs.
    const std::vector<std::string> hostile = {"../escape.txt", "/abs.txt", "C:/x.txt", "a/../../b.txt",
                                              "CON", "x.txt:stream", "bad\\name", "dot.", "ctl\x01"};
    Offer offer{40, {}};
    for (const std::string& name : hostile) offer.entries.push_back({false, 1, 0, name});
    offer.entries.push_back({false, 1, 0, "fine.txt"});
    host_->on_message(build_offer(offer));
    auto answer = read_answer(to_client_.back());
    ASSERT_TRUE(answer);
    for (std::size_t i = 0; i < hostile.size(); ++i) {
        EXPECT_FALSE(answer->entries[i].accepted) << hostile[i];
        EXPECT_EQ(answer->entries[i].reason, DeclineReason::BadName) << hostile[i];
    }
    EXPECT_TRUE(answer->entries.back().accepted);
    // Data for a declined entry, past the offered size, and at a wrong offset is not written.
    const std::uint8_t byte[2] = {'z', 'z'};
    Bytes data;
    // Entry 0 is the declined "../escape.txt"; its one byte fits the offered size, so only the
    // refusal keeps it out.
    build_data(40, 0, 0, ByteView(byte, 1), data);
    host_->on_message(data);
    // Entry 9 is "fine.txt", accepted with a size of 1, and two bytes arrive for it.
    build_data(40, static_cast<std::uint16_t>(hostile.size()), 0, ByteView(byte, 2), data);
    host_->on_message(data);
    // The listing is recursive, so a stray file at any depth would show. got-remote is there but
    // empty, and got-local was never needed.
    EXPECT_EQ(names_in(root_), (std::vector<std::string>{"got-remote", "local", "remote"}));
    EXPECT_FALSE(fs::exists(root_ / "escape.txt"));
}

TEST_F(TransferEngineTest, BrowsesAndFetchesTheSharedDevicesFiles) {
    const Bytes log = random_bytes(200000, 5);
    write_file(remote_ / "logs" / "app.log", log);
    write_file(remote_ / "notes.txt", {'n'});
    client_->list("");
    run();
    ASSERT_EQ(listings_.size(), 1u);
    EXPECT_EQ(listings_[0].entries.at(0).name, "Documents");
    client_->list(utf8_of(remote_));
    run();
    ASSERT_EQ(listings_.size(), 2u);
    ASSERT_TRUE(listings_[1].ok);
    // Direct children only: logs and notes.txt, not logs/app.log.
    EXPECT_EQ(listings_[1].entries.size(), 2u);
    EXPECT_EQ(listings_[1].parent, utf8_of(remote_.parent_path()));

    const auto id = client_->fetch({utf8_of(remote_ / "logs"), utf8_of(remote_ / "notes.txt")});
    run();
    EXPECT_EQ(read_all(got_local_ / "logs" / "app.log"), log);
    EXPECT_EQ(read_all(got_local_ / "notes.txt"), Bytes{'n'});
    EXPECT_EQ(state_of(client_board_, id, 1), EntryState::Done);

    allowed_ = false;
    const auto refused = client_->fetch({utf8_of(remote_ / "notes.txt")});
    run();
    auto view = client_board_.snapshot().back();
    EXPECT_EQ(view.id, refused);
    // A refused fetch still has its id and its place on the board, but the reason is on the
    // transfer as a whole, while a refused send carries it on the entry.
    EXPECT_NE(view.error.find("does not allow file transfer"), std::string::npos);
}

}  // namespace
}  // namespace kelu::files
