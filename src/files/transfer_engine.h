// Both ends of file transfer within one session: what this side sends (files the person chose,
// or what the other side fetched), what it receives (into the received-files folder, under a
// temporary name until the SHA-256 matches), and the listings of the remote browser. The file
// stream's thread drives it with the messages it reads and asks it for the next data to write;
// it outlives the stream, so that a transfer continues from what was confirmed when the stream
// is opened again. Portable: files through std::filesystem; not thread-safe (the owner locks).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha256.h"
#include "files/file_messages.h"
#include "files/listing.h"
#include "files/transfer_board.h"

namespace kelu::files {

namespace fs = std::filesystem;

struct EngineLinks {
    // Writes one message on the file stream; false when the stream is down (the message is
    // then lost, and the engine repeats what matters when the stream is open again).
    std::function<bool(ByteView message)> send;
    TransferBoard* board = nullptr;  // nullptr: nobody watches
    // The folder received files land in (made when missing).
    std::function<fs::path()> received_folder;
    // The device shared in this session: it answers listings and fetches, and every request is
    // checked against `allowed` (the session's TransferFiles right) when it arrives.
    bool shared_device = false;
    std::function<bool()> allowed;
    // The top level of the browser: drives and the user's folders (shared device only).
    std::function<std::vector<ListingEntry>()> top_level;
    // A line for this side's person (a file received or sent, a refusal).
    std::function<void(const std::string&)> note;
    // The answer to a listing this side asked for.
    std::function<void(Listing)> listed;
};

class TransferEngine {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kChunk = 262144;  // bytes of file per Data message

    explicit TransferEngine(EngineLinks links);
    // Removes the temporary files of what did not arrive whole.
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // --- what the person asks for ---
    // Offers files and folders (with their trees); 0 and `error` in words when nothing can
    // be offered.
    std::uint32_t send_paths(const std::vector<fs::path>& paths, std::string& error);
    // Asks the other side for its files at these full paths; they arrive as a transfer.
    std::uint32_t fetch(const std::vector<std::string>& remote_paths);
    // Asks for a listing of a remote folder ("" for the top level); the answer goes to
    // links.listed. `request` names it (0: the engine picks a number).
    std::uint32_t list(const std::string& remote_path, std::uint32_t request = 0);
    void cancel(std::uint32_t transfer);
    void cancel_all();

    // --- the stream ---
    void on_message(ByteView message);
    // The stream is open (again): offers not yet answered are offered again, and received
    // transfers say where they stand so that the sender continues from there.
    void on_stream_opened();
    // True when pump() has data to write.
    bool has_data() const;
    // Writes the next piece of the file being sent; false when there was nothing to write or
    // the stream refused it.
    bool pump();

private:
    struct Outgoing;
    struct Incoming;

    std::uint32_t next_id() { return next_id_++; }
    void send(const Bytes& message) { links_.send(message); }
    void note(const std::string& line) const {
        if (links_.note) links_.note(line);
    }
    bool allowed() const { return !links_.shared_device || !links_.allowed || links_.allowed(); }

    // Sending (transfer_send.cpp).
    std::uint32_t offer(std::vector<OfferEntry> entries, std::vector<fs::path> sources,
                        std::optional<std::uint32_t> id, std::string& error);
    void on_answer(const Answer& m);
    void on_confirm(const EntryOffset& m);
    void on_resume(const EntryOffset& m);
    void on_entry_result(const EntryResult& m);
    void on_fetch(const Fetch& m);
    void on_list_request(const ListRequest& m);
    void finish_outgoing(Outgoing& t, std::size_t entry, EntryState state,
                         const std::string& why);
    bool start_reading(Outgoing& t, std::size_t entry, std::uint64_t from);

    // Receiving (transfer_receive.cpp).
    void on_offer(const Offer& m);
    void on_data(const Data& m);
    void on_entry_end(const EntryEnd& m);
    void finish_incoming(Incoming& t, std::size_t entry, EntryState state,
                         const std::string& why, bool tell);
    bool open_for_writing(Incoming& t, std::size_t entry);
    void report_position(const Incoming& t);

    void on_cancel(const Cancel& m);
    void board_entry(std::uint32_t id, std::size_t entry, EntryState state, std::uint64_t done,
                     const std::string& why = {});

    EngineLinks links_;
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, std::unique_ptr<Outgoing>> outgoing_;
    std::map<std::uint32_t, std::unique_ptr<Incoming>> incoming_;
    std::map<std::uint32_t, Fetch> fetches_;  // asked for, not yet offered
    std::map<std::uint32_t, ListRequest> listings_;  // asked for, not yet answered
    Bytes data_message_;                     // reused for every Data message
    std::vector<std::uint8_t> chunk_;
};

// Words for a declined entry, as the sending side's person reads them.
std::string decline_text(const EntryAnswer& answer);

}  // namespace kelu::files
