// The receiving half: an offer checked entry by entry (names, space, rights), the data written
// to a temporary name beside the target, and the file renamed into place only once its
// SHA-256 matched.
#include <algorithm>
#include <set>

#include "files/byte_units.h"
#include "files/path_text.h"
#include "files/received_path.h"
#include "files/transfer_engine_parts.h"

namespace kelu::files {

namespace {

// Transfers received at the same time, at most.
constexpr std::size_t kMaxIncoming = 16;
// A Confirm goes out after this many bytes written.
constexpr std::uint64_t kConfirmEvery = 1048576;

// Only the reason and detail are set; on_offer raises accepted for entries that pass, and replaces
// the whole answer through here when a later check takes one back.
EntryAnswer declined(DeclineReason reason, std::string detail = {}) {
    EntryAnswer a;
    a.reason = reason;
    a.detail = std::move(detail);
    return a;
}

}  // namespace

// The checks run from cheap to costly: the whole offer first, then each name, then space, then
// making folders. The new transfer stays local until it is registered near the end, so the
// refusals before that leave nothing in incoming_.
void TransferEngine::on_offer(const Offer& m) {
    if (auto it = incoming_.find(m.transfer); it != incoming_.end()) {
        // Offered again after the stream was opened again: the same answer.
        send(build_answer(it->second->answer));
        return;
    }
    Answer answer;
    answer.transfer = m.transfer;
    // One answer per offered entry even when all are refused, because on_answer drops an answer
    // whose entry count differs from the offer.
    const auto decline_all = [&](const EntryAnswer& why) {
        answer.entries.assign(m.entries.size(), why);
        send(build_answer(answer));
    };
    // The controlling device takes only what it fetched; the shared device only what its
    // permission profile allows.
    const bool fetched = fetches_.erase(m.transfer) > 0;
    // Erasing the id above uses up the fetch, so one fetch admits one offer. A repeat of an offer
    // already registered returns at the top and does not reach this test.
    if (links_.shared_device ? !allowed() : !fetched) {
        decline_all(declined(DeclineReason::NotAllowed));
        if (links_.shared_device)
            note("Files were refused: the permission profile does not allow file transfer");
        return;
    }
    if (incoming_.size() >= kMaxIncoming) {
        decline_all(declined(DeclineReason::Busy));
        return;
    }
    auto t = std::make_unique<Incoming>();
    t->id = m.transfer;
    std::error_code ec;
    t->folder = links_.received_folder ? links_.received_folder() : fs::path{};
    // create_directories also returns false when the folder already exists, so the error code is
    // tested and not the return value.
    if (t->folder.empty() || (fs::create_directories(t->folder, ec), ec)) {
        decline_all(declined(DeclineReason::CannotWrite,
                             "the folder for received files cannot be made" +
                                 (ec ? ": " + ec.message() : std::string())));
        return;
    }
    // Windows counts path length in UTF-16 units, and UTF-8 bytes would overstate it: "é" is two
    // bytes but one unit.
    const std::size_t folder_units = utf16_units(utf8_of(t->folder));
    std::set<std::string> seen;
    std::uint64_t needed = 0;
    // Offer, answer and transfer share one index per entry. A declined entry keeps its slot, since
    // later messages name entries by that index.
    answer.entries.resize(m.entries.size());
    t->entries.resize(m.entries.size());
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
        const OfferEntry& o = m.entries[i];
        Incoming::Entry& e = t->entries[i];
        e.offered = o;
        if (auto problem = whole_path_problem(folder_units, o.path)) {
            answer.entries[i] = declined(DeclineReason::BadName, *problem);
            e.state = EntryState::Declined;
            continue;
        }
        // Names differing only in letter case are one name on Windows.
        std::string key = o.path;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // "A.txt" and then "a.txt" both give the key "a.txt": the first stays accepted, the second
        // is declined.
        if (!seen.insert(key).second) {
            answer.entries[i] = declined(DeclineReason::BadName, "the same name twice");
            e.state = EntryState::Declined;
            continue;
        }
        e.target = (t->folder / path_of_utf8(o.path)).make_preferred();
        answer.entries[i].accepted = true;
        if (!o.folder) needed += o.size;
    }
    const fs::space_info space = fs::space(t->folder, ec);
    // All files or none: three files of 40 MB with 100 MB free need 120 MB, so all three are
    // declined although two would fit. Folders stay accepted. If the free space cannot be read the
    // test is skipped, and a full disk shows up as a failed write in on_data.
    if (!ec && needed > space.available) {
        for (std::size_t i = 0; i < m.entries.size(); ++i) {
            if (m.entries[i].folder || !answer.entries[i].accepted) continue;
            answer.entries[i] = declined(DeclineReason::NoSpace);
            // The sum for the whole offer, not the size of this one entry.
            answer.entries[i].needed = needed;
            answer.entries[i].free = space.available;
            t->entries[i].state = EntryState::Declined;
        }
        note("Files were refused: not enough space (" + format_size(needed) + " needed, " +
             format_size(space.available) + " free)");
    }
    // Folders are made now; files get their temporary name beside their target.
    for (std::size_t i = 0; i < t->entries.size(); ++i) {
        Incoming::Entry& e = t->entries[i];
        if (!answer.entries[i].accepted) continue;
        std::error_code make_ec;
        // A file's parent is made as well, because the offer need not list that folder as an entry
        // of its own. A failure here declines this entry alone.
        fs::create_directories(e.offered.folder ? e.target : e.target.parent_path(), make_ec);
        if (make_ec) {
            answer.entries[i] = declined(DeclineReason::CannotWrite, make_ec.message());
            e.state = EntryState::Declined;
            continue;
        }
        // A folder is complete once it exists; on_data and on_entry_end ignore messages for it.
        if (e.offered.folder) {
            e.state = EntryState::Done;
            continue;
        }
        // For "report.pdf" as entry 2 of transfer 7 this gives ".report.pdf.7-2.keludesk-part". Id
        // and index keep temporary names apart, and staying in the target's folder lets the final
        // step be a plain rename on the same volume.
        e.temp = e.target.parent_path() /
                 path_of_utf8("." + utf8_of(e.target.filename()) + "." +
                              std::to_string(t->id) + "-" + std::to_string(i) + ".keludesk-part");
        e.hash = std::make_unique<crypto::Sha256Stream>();
    }
    // Kept for a repeated offer, and taken only now because the space and folder steps above can
    // still change it.
    t->answer = answer;
    if (links_.board) {
        TransferView view;
        view.id = t->id;
        view.direction = Direction::Receive;
        view.folder = utf8_of(t->folder);
        for (std::size_t i = 0; i < t->entries.size(); ++i) {
            const Incoming::Entry& e = t->entries[i];
            view.entries.push_back({e.offered.path, e.offered.size, 0, e.state,
                                    answer.entries[i].accepted ? std::string()
                                                               : decline_text(answer.entries[i]),
                                    e.offered.folder});
        }
        links_.board->add(std::move(view));
        links_.board->settle(t->id);
    }
    // Registered before the answer goes out, so that data sent in reply finds its transfer.
    incoming_[t->id] = std::move(t);
    send(build_answer(answer));
}

// Makes the entry's temporary file ready at position `written`. Going back to an entry closed
// earlier is normal, so this must keep what it already holds.
bool TransferEngine::open_for_writing(Incoming& t, std::size_t entry) {
    Incoming::Entry& e = t.entries[entry];
    if (e.file.is_open()) return true;
    // One file open at a time.
    for (Incoming::Entry& other : t.entries)
        if (other.file.is_open()) other.file.close();
    // With nothing written yet the file is created or emptied. Otherwise it is opened for reading
    // and writing, because opening for output alone would truncate it, and writing goes on at
    // `written`.
    if (e.written == 0) {
        e.file.open(e.temp, std::ios::binary | std::ios::trunc | std::ios::out);
    } else {
        e.file.open(e.temp, std::ios::binary | std::ios::in | std::ios::out);
        if (e.file) e.file.seekp(static_cast<std::streamoff>(e.written));
    }
    return static_cast<bool>(e.file);
}

void TransferEngine::on_data(const Data& m) {
    auto it = incoming_.find(m.transfer);
    if (it == incoming_.end() || m.entry >= it->second->entries.size()) return;
    Incoming& t = *it->second;
    Incoming::Entry& e = t.entries[m.entry];
    // Data still on its way after an entry was settled is dropped without a reply.
    if ((e.state != EntryState::Waiting && e.state != EntryState::Moving) || e.offered.folder)
        return;
    if (m.offset != e.written) {
        // Out of step (pieces lost with a dropped stream): the sender goes back to what is
        // here, asked once for each place.
        if (e.resume_sent != e.written) {
            e.resume_sent = e.written;
            send(build_entry_offset(FileMessageType::Resume, {t.id, m.entry, e.written}));
        }
        return;
    }
    // `written` does not pass the offered size, so the subtraction cannot wrap. With 10 bytes
    // offered and 8 written, a piece of 3 is more than the 2 left and fails the entry.
    if (m.bytes.size() > e.offered.size - e.written) {
        finish_incoming(t, m.entry, EntryState::Failed, "More data came than was offered", true);
        return;
    }
    if (!open_for_writing(t, m.entry)) {
        finish_incoming(t, m.entry, EntryState::Failed, "Cannot write " + e.offered.path, true);
        return;
    }
    e.file.write(reinterpret_cast<const char*>(m.bytes.data()),
                 static_cast<std::streamsize>(m.bytes.size()));
    if (!e.file) {
        finish_incoming(t, m.entry, EntryState::Failed,
                        "Cannot write " + e.offered.path + " (is the disk full?)", true);
        return;
    }
    // Hash and count move on only after the write succeeded, so both cover the same bytes, in
    // order, without a second read of the file.
    e.hash->add(m.bytes);
    e.written += m.bytes.size();
    e.state = EntryState::Moving;
    if (links_.board) links_.board->count_bytes(t.id, m.bytes.size(), Clock::now());
    // A file of 1500000 bytes is confirmed at the first piece that reaches 1048576 and again at
    // its end; the second condition covers the remainder, which is below the step. The board's
    // position for the entry moves at the same points.
    if (e.written - e.confirmed_at >= kConfirmEvery || e.written == e.offered.size) {
        e.file.flush();
        e.confirmed_at = e.written;
        send(build_entry_offset(FileMessageType::Confirm, {t.id, m.entry, e.written}));
        board_entry(t.id, m.entry, EntryState::Moving, e.written);
    }
}

void TransferEngine::on_entry_end(const EntryEnd& m) {
    auto it = incoming_.find(m.transfer);
    if (it == incoming_.end() || m.entry >= it->second->entries.size()) return;
    Incoming& t = *it->second;
    Incoming::Entry& e = t.entries[m.entry];
    // The sender may ask again if the first result was lost with the stream, so the result is
    // repeated and the saved file left alone.
    if (e.state == EntryState::Done) {
        send(build_entry_result({t.id, m.entry, true, {}}));
        return;
    }
    if ((e.state != EntryState::Waiting && e.state != EntryState::Moving) || e.offered.folder)
        return;
    // The end came before all the data: the sender is told where to go on, and the entry stays
    // open.
    if (e.written != e.offered.size) {
        send(build_entry_offset(FileMessageType::Resume, {t.id, m.entry, e.written}));
        return;
    }
    // An empty file may have had no data message to open it, so it is created here; the rename
    // below needs a file to move.
    if (e.written == 0 && !open_for_writing(t, m.entry)) {
        finish_incoming(t, m.entry, EntryState::Failed, "Cannot write " + e.offered.path, true);
        return;
    }
    // Closing writes out what is still buffered and releases the file, which Windows would
    // otherwise refuse to rename.
    e.file.close();
    const auto digest = e.hash->finish();
    if (!digest || *digest != m.sha256) {
        // Passing false holds back the cancel message, since the result sent next carries the
        // reason.
        finish_incoming(t, m.entry, EntryState::Failed,
                        "The file arrived damaged (its SHA-256 did not match)", false);
        send(build_entry_result(
            {t.id, m.entry, false, "The file arrived damaged (its SHA-256 did not match)"}));
        return;
    }
    // Never over an existing file: a name that is taken becomes "name (2).ext".
    const fs::path folder = e.target.parent_path();
    // A name that cannot be checked counts as taken, so an error leads to another name and not to
    // a guess.
    const auto name = free_name(utf8_of(e.target.filename()), [&](const std::string& candidate) {
        std::error_code ec;
        return fs::exists(folder / path_of_utf8(candidate), ec) || ec;
    });
    std::error_code ec;
    if (name) fs::rename(e.temp, folder / path_of_utf8(*name), ec);
    if (!name || ec) {
        const std::string why = "Cannot save " + e.offered.path + (ec ? ": " + ec.message() : "");
        finish_incoming(t, m.entry, EntryState::Failed, why, false);
        send(build_entry_result({t.id, m.entry, false, why}));
        return;
    }
    // The name really used, which may be the numbered one; the time stamp and the note below rely
    // on it.
    e.target = folder / path_of_utf8(*name);
    // Zero means the sender could not read the time. A failure to set it is ignored, as the
    // content is already saved.
    if (e.offered.modified_ms > 0)
        fs::last_write_time(e.target, file_time_of(e.offered.modified_ms), ec);
    e.state = EntryState::Done;
    e.temp.clear();
    board_entry(t.id, m.entry, EntryState::Done, e.offered.size);
    send(build_entry_result({t.id, m.entry, true, {}}));
    note("Received " + utf8_of(e.target) + " (" + format_size(e.offered.size) + ")");
}

// Settles an entry that will not be saved. The first outcome stands: later calls for it return at
// once, so the board and the notes hear of it once. `tell` is true where no entry result follows
// to inform the sender.
void TransferEngine::finish_incoming(Incoming& t, std::size_t entry, EntryState state,
                                     const std::string& why, bool tell) {
    Incoming::Entry& e = t.entries[entry];
    if (e.state != EntryState::Waiting && e.state != EntryState::Moving) return;
    e.state = state;
    // The stream is closed first because Windows does not delete a file that is still held open
    // this way.
    if (e.file.is_open()) e.file.close();
    if (!e.temp.empty()) {
        std::error_code ec;
        fs::remove(e.temp, ec);
        e.temp.clear();
    }
    board_entry(t.id, entry, state, e.written, why);
    note("Not received: " + e.offered.path + ": " + why);
    if (tell) send(build_cancel({t.id, static_cast<std::uint16_t>(entry), why}));
}

// Tells the sender where each file stands: saved files get their result again, in case it was
// lost. Only the first unsettled file gets a Resume, because on_resume turns the sender to the
// entry named and a second one would pull it away from the first.
void TransferEngine::report_position(const Incoming& t) {
    bool resumed = false;
    for (std::size_t i = 0; i < t.entries.size(); ++i) {
        const Incoming::Entry& e = t.entries[i];
        const auto id = static_cast<std::uint16_t>(i);
        if (e.offered.folder) continue;
        if (e.state == EntryState::Done) {
            send(build_entry_result({t.id, id, true, {}}));
        } else if ((e.state == EntryState::Waiting || e.state == EntryState::Moving) &&
                   !resumed) {
            send(build_entry_offset(FileMessageType::Resume, {t.id, id, e.written}));
            resumed = true;
        }
    }
}

}  // namespace kelu::files
