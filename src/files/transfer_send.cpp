// The sending half: offers, the data of accepted files with their SHA-256, and what the shared
// device answers of its own files (listings and fetches).
#include <algorithm>

#include "files/byte_units.h"
#include "files/path_text.h"
#include "files/transfer_engine_parts.h"

namespace kelu::files {

namespace {

// The entries for the chosen files and folders (folders with their whole tree), or why not.
bool collect(const std::vector<fs::path>& chosen, std::vector<OfferEntry>& entries,
             std::vector<fs::path>& sources, std::string& error) {
    // Appends one entry and its source at the same index; a folder gets an empty source, which
    // keeps the two lists in step. It returns false once the list is one over kMaxEntries, which
    // stops the walk early and still lets the check at the end see that there were too many.
    const auto add = [&](const fs::path& source, const std::string& relative, bool folder) {
        std::error_code ec;
        OfferEntry e;
        e.folder = folder;
        e.path = relative;
        e.size = folder ? 0 : fs::file_size(source, ec);
        if (ec) e.size = 0;
        const auto when = fs::last_write_time(source, ec);
        // Zero stands for an unknown time, and the receiver then leaves the time stamp alone.
        e.modified_ms = ec ? 0 : unix_ms_of(when);
        entries.push_back(std::move(e));
        sources.push_back(folder ? fs::path{} : source);
        return entries.size() <= kMaxEntries;
    };
    for (const fs::path& p : chosen) {
        std::error_code ec;
        const fs::file_status status = fs::status(p, ec);
        const std::string name = utf8_of(p.filename());
        // A drive root such as "C:\" has no file name, so there is nothing to call the entry on
        // the other side.
        if (ec || !fs::exists(status) || name.empty()) {
            error = "Cannot read " + utf8_of(p) + (ec ? ": " + ec.message() : "");
            return false;
        }
        if (!fs::is_directory(status)) {
            if (!add(p, name, false)) break;
            continue;
        }
        // The folder itself goes in before its content, so that an empty folder is sent too.
        if (!add(p, name, true)) break;
        for (fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied,
                                                 ec),
             end;
             !ec && it != end; it.increment(ec)) {
            const bool folder = it->is_directory(ec);
            // Neither folder nor regular file, such as a device or a pipe: left out without an
            // error.
            if (!folder && !it->is_regular_file(ec)) continue;
            // Names start at the chosen folder and reveal nothing above it: with "C:\x\docs"
            // chosen, "C:\x\docs\b.txt" becomes "docs/b.txt".
            const std::string relative = name + "/" + generic_utf8_of(it->path().lexically_relative(p));
            if (!add(it->path(), relative, folder)) break;
        }
        // A walk that broke off fails the whole collection, so that half a folder is not offered
        // as if it were complete.
        if (ec) {
            error = "Cannot read " + utf8_of(p) + ": " + ec.message();
            return false;
        }
    }
    if (entries.size() > kMaxEntries) {
        error = "Too many files: at most " + std::to_string(kMaxEntries) + " go in one transfer";
        return false;
    }
    if (entries.empty()) {
        error = "Nothing to send";
        return false;
    }
    return true;
}

}  // namespace

// Returns the new transfer's id, or 0 with the reason in `error`. Nothing is read from the files
// yet; pump does that once the offer is answered.
std::uint32_t TransferEngine::send_paths(const std::vector<fs::path>& paths, std::string& error) {
    std::vector<OfferEntry> entries;
    std::vector<fs::path> sources;
    if (!collect(paths, entries, sources, error)) return 0;
    return offer(std::move(entries), std::move(sources), std::nullopt, error);
}

// Registers and sends an offer. `id` is given when it answers a fetch: the other side lets the
// offer in only under the number it fetched with. `entries` and `sources` must run in parallel, as
// start_reading takes the source by entry index.
std::uint32_t TransferEngine::offer(std::vector<OfferEntry> entries, std::vector<fs::path> sources,
                                    std::optional<std::uint32_t> id, std::string& error) {
    auto t = std::make_unique<Outgoing>();
    t->offer.transfer = id ? *id : next_id();
    t->offer.entries = std::move(entries);
    t->sources = std::move(sources);
    const Bytes message = build_offer(t->offer);
    // Measured on the built message, since long names can pass the limit with few entries. It
    // comes before anything is registered, so a refusal leaves no trace on the board or in
    // outgoing_.
    if (message.size() > kMaxFileMessage) {
        error = "Too many files, or names too long, for one transfer";
        return 0;
    }
    const std::size_t n = t->offer.entries.size();
    t->states.assign(n, EntryState::Waiting);
    t->confirmed.assign(n, 0);
    t->ended.assign(n, false);
    if (links_.board) {
        TransferView view;
        view.id = t->offer.transfer;
        view.direction = Direction::Send;
        for (const OfferEntry& e : t->offer.entries)
            view.entries.push_back({e.path, e.size, 0, EntryState::Waiting, {}, e.folder});
        links_.board->add(std::move(view));
    }
    // Copied out because `t` is empty after the move on the next line.
    const std::uint32_t transfer = t->offer.transfer;
    outgoing_[transfer] = std::move(t);
    send(message);
    return transfer;
}

// Asks the shared device for files and returns the id its offer will carry, or 0 if the request is
// empty or too large.
std::uint32_t TransferEngine::fetch(const std::vector<std::string>& remote_paths) {
    if (remote_paths.empty() || remote_paths.size() > kMaxEntries) return 0;
    Fetch m{next_id(), remote_paths};
    const Bytes message = build_fetch(m);
    if (message.size() > kMaxFileMessage) return 0;
    // on_offer looks the id up here and refuses an offer that has no matching fetch, so it is
    // stored before the request goes out.
    fetches_[m.transfer] = m;
    send(message);
    return m.transfer;
}

// A request number other than 0 is used again, so asking anew replaces the stored request instead
// of adding one. Returns 0 if the path is too long.
std::uint32_t TransferEngine::list(const std::string& remote_path, std::uint32_t request) {
    if (remote_path.size() > kMaxPathBytes) return 0;
    ListRequest m{request != 0 ? request : next_id(), remote_path};
    listings_[m.request] = m;
    // Only the newest request is of interest; older ones are forgotten.
    while (listings_.size() > 4) listings_.erase(listings_.begin());
    send(build_list_request(m));
    return m.request;
}

void TransferEngine::on_answer(const Answer& m) {
    auto it = outgoing_.find(m.transfer);
    if (it == outgoing_.end()) return;
    Outgoing& t = *it->second;
    // An offer sent twice can be answered twice; only the first answer counts. One with the wrong
    // number of entries cannot be matched by index and is dropped whole.
    if (t.answered || m.entries.size() != t.offer.entries.size()) return;
    t.answered = true;
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
        const EntryAnswer& a = m.entries[i];
        const OfferEntry& e = t.offer.entries[i];
        if (!a.accepted) {
            finish_outgoing(t, i, EntryState::Declined, decline_text(a));
        } else if (e.folder) {
            // The receiver made the folder before it answered, so there is nothing left to send.
            finish_outgoing(t, i, EntryState::Done, {});
        } else {
            // The receiver's starting point, cut to the file's size so that start_reading is not
            // asked for bytes past the end of what was offered.
            t.confirmed[i] = std::min(a.start, e.size);
        }
    }
}

void TransferEngine::on_confirm(const EntryOffset& m) {
    auto it = outgoing_.find(m.transfer);
    if (it == outgoing_.end() || m.entry >= it->second->offer.entries.size()) return;
    Outgoing& t = *it->second;
    if (t.states[m.entry] != EntryState::Waiting && t.states[m.entry] != EntryState::Moving)
        return;
    const std::uint64_t at = std::min(m.offset, t.offer.entries[m.entry].size);
    const std::uint64_t before = t.confirmed[m.entry];
    // Only progress counts. Going from 1048576 to 2097152 adds 1048576 to the board; the same
    // Confirm again, or an older one, adds nothing.
    if (at <= before) return;
    t.confirmed[m.entry] = at;
    t.states[m.entry] = EntryState::Moving;
    if (links_.board) links_.board->count_bytes(m.transfer, at - before, Clock::now());
    board_entry(m.transfer, m.entry, EntryState::Moving, at);
}

// Moves the sender to the place the receiver names, after a gap in the data or a dropped stream.
void TransferEngine::on_resume(const EntryOffset& m) {
    auto it = outgoing_.find(m.transfer);
    if (it == outgoing_.end() || m.entry >= it->second->offer.entries.size()) return;
    Outgoing& t = *it->second;
    const EntryState s = t.states[m.entry];
    if (!t.answered || (s != EntryState::Waiting && s != EntryState::Moving)) return;
    if (m.offset > t.offer.entries[m.entry].size || t.offer.entries[m.entry].folder) return;
    // pump and has_data skip the transfer while this is set, so clearing it lets data flow again.
    t.awaiting_resume = false;
    // Everything from this entry on that is not settled goes out again.
    for (std::size_t i = m.entry; i < t.ended.size(); ++i) t.ended[i] = false;
    // One file is read at a time per transfer, so the current one is given up before start_reading
    // opens the entry asked for.
    if (t.current && t.file.is_open()) t.file.close();
    t.current.reset();
    start_reading(t, m.entry, m.offset);
}

void TransferEngine::on_entry_result(const EntryResult& m) {
    auto it = outgoing_.find(m.transfer);
    if (it == outgoing_.end() || m.entry >= it->second->offer.entries.size()) return;
    Outgoing& t = *it->second;
    if (!t.ended[m.entry]) return;  // no result before all of it went out
    if (m.saved) {
        // Set first, because finish_outgoing passes this value to the board as the entry's
        // position.
        t.confirmed[m.entry] = t.offer.entries[m.entry].size;
        finish_outgoing(t, m.entry, EntryState::Done, {});
    } else {
        finish_outgoing(t, m.entry, EntryState::Failed,
                        m.detail.empty() ? "The remote device could not save the file" : m.detail);
    }
}

// Settles an entry once; later calls for it change nothing. If it is the one being read, the file
// is closed and `current` emptied, so that pump chooses another.
void TransferEngine::finish_outgoing(Outgoing& t, std::size_t entry, EntryState state,
                                     const std::string& why) {
    const EntryState s = t.states[entry];
    if (s != EntryState::Waiting && s != EntryState::Moving) return;
    t.states[entry] = state;
    if (t.current == entry) {
        if (t.file.is_open()) t.file.close();
        t.current.reset();
    }
    board_entry(t.offer.transfer, entry, state, t.confirmed[entry], why);
    const OfferEntry& e = t.offer.entries[entry];
    // Folders that went well are not noted, only those that did not.
    if (e.folder && state == EntryState::Done) return;
    note(state == EntryState::Done ? "Sent " + e.path + " (" + format_size(e.size) + ")"
                                   : "Not sent: " + e.path + ": " + why);
}

// Opens the entry's file and brings both hash and read position to `from`. On failure it has
// already told the receiver and settled the entry, so callers need not clean up.
bool TransferEngine::start_reading(Outgoing& t, std::size_t entry, std::uint64_t from) {
    const OfferEntry& e = t.offer.entries[entry];
    t.file = std::ifstream(t.sources[entry], std::ios::binary);
    const auto fail = [&](const std::string& why) {
        send(build_cancel({t.offer.transfer, static_cast<std::uint16_t>(entry), why}));
        finish_outgoing(t, entry, EntryState::Failed, why);
        return false;
    };
    if (!t.file) return fail("Cannot read " + e.path);
    // The hash covers the whole file: what went out before is read again.
    t.hash.reset();
    std::uint64_t left = from;
    // With `from` at 0 the loop does not run. Otherwise the bytes before it are read and hashed
    // but not sent, and the file ends up positioned at `from` for pump's next read.
    while (left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
        t.file.read(reinterpret_cast<char*>(chunk_.data()), static_cast<std::streamsize>(n));
        // Fewer bytes than asked for means the file is now shorter than the part already sent.
        if (static_cast<std::size_t>(t.file.gcount()) != n)
            return fail("The file changed while it was being sent: " + e.path);
        t.hash.add(ByteView(chunk_.data(), n));
        left -= n;
    }
    // Set only after the hash has caught up, so `current` does not point to an entry that failed
    // to open.
    t.current = entry;
    t.offset = from;
    t.states[entry] = EntryState::Moving;
    board_entry(t.offer.transfer, entry, EntryState::Moving, t.confirmed[entry]);
    return true;
}

// Answers without opening a file, by the same tests pump uses to choose an entry. True is no
// promise of data: the file may still turn out to be unreadable.
bool TransferEngine::has_data() const {
    for (const auto& [id, t] : outgoing_) {
        if (!t->answered || t->awaiting_resume) continue;
        if (t->current) return true;
        for (std::size_t i = 0; i < t->states.size(); ++i)
            if (t->states[i] == EntryState::Waiting && !t->ended[i]) return true;
    }
    return false;
}

// Does one small step per call: one piece of data or one end message, for the first transfer that
// has something to send. Later transfers get a turn when the earlier ones have nothing ready.
// False means nothing to send or a dropped stream; a file that cannot be read on still gives true,
// as other entries may follow.
bool TransferEngine::pump() {
    Outgoing* t = nullptr;
    for (auto& [id, candidate] : outgoing_) {
        if (!candidate->answered || candidate->awaiting_resume) continue;
        if (!candidate->current) {
            for (std::size_t i = 0; i < candidate->states.size(); ++i) {
                if (candidate->states[i] != EntryState::Waiting || candidate->ended[i]) continue;
                // start_reading has settled an entry it could not open, so the search simply goes
                // on to the next.
                if (!start_reading(*candidate, i, candidate->confirmed[i])) continue;
                break;
            }
        }
        if (candidate->current) {
            t = candidate.get();
            break;
        }
    }
    if (!t) return false;
    const std::size_t entry = *t->current;
    const OfferEntry& e = t->offer.entries[entry];
    const auto id = static_cast<std::uint16_t>(entry);
    // An empty file comes here at once, 0 being its size, and goes out as an end message without
    // data; the receiver creates it then.
    if (t->offset >= e.size) {
        const auto digest = t->hash.finish();
        if (!digest) {
            finish_outgoing(*t, entry, EntryState::Failed, "The file's SHA-256 failed");
            return true;
        }
        EntryEnd end{t->offer.transfer, id, *digest};
        t->file.close();
        t->current.reset();
        // Keeps the entry from being chosen again and lets on_entry_result accept its result. Its
        // state stays Moving until that result arrives.
        t->ended[entry] = true;
        return links_.send(build_entry_end(end));
    }
    // The last piece is cut to the offered size, so bytes appended to the file since the offer do
    // not go out.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.size - t->offset, kChunk));
    t->file.read(reinterpret_cast<char*>(chunk_.data()), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(t->file.gcount()) != n) {
        const std::string why = "The file changed while it was being sent: " + e.path;
        send(build_cancel({t->offer.transfer, id, why}));
        finish_outgoing(*t, entry, EntryState::Failed, why);
        return true;
    }
    // Hash and offset are already ahead if the send below fails. That does no harm, since
    // on_resume has start_reading rebuild both from the receiver's position.
    t->hash.add(ByteView(chunk_.data(), n));
    build_data(t->offer.transfer, id, t->offset, ByteView(chunk_.data(), n), data_message_);
    t->offset += n;
    if (!links_.send(data_message_)) {
        // The stream dropped: the receiver says where to go on once it is back.
        t->awaiting_resume = true;
        return false;
    }
    return true;
}

// --- the shared device's own files ---

void TransferEngine::on_list_request(const ListRequest& m) {
    Listing answer;
    answer.request = m.request;
    answer.path = m.path;
    // Refusals are sent as an answer with an error text, so the asking side is not left waiting.
    if (!links_.shared_device || !allowed()) {
        answer.error = "The remote device does not allow file transfer: its permission profile "
                       "does not allow it";
        send(build_list_answer(answer));
        return;
    }
    // An empty path asks for the starting points; without a top_level function the answer is an
    // empty list, still marked ok.
    if (m.path.empty()) {
        answer.ok = true;
        if (links_.top_level) answer.entries = links_.top_level();
        send(build_list_answer(answer));
        return;
    }
    const fs::path folder = path_of_utf8(m.path);
    std::error_code ec;
    // A relative path would depend on this process's working directory, so it is refused.
    if (!folder.is_absolute() || !fs::is_directory(folder, ec)) {
        answer.error = "Not a folder on the remote device: " + m.path;
        send(build_list_answer(answer));
        return;
    }
    // "C:\a" gets the parent "C:\", while "C:\" itself gets none, which marks the top of the
    // drive.
    if (folder.has_relative_path() && folder.parent_path() != folder)
        answer.parent = utf8_of(folder.parent_path());
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (fs::directory_iterator end; !ec && it != end && answer.entries.size() < kMaxListingEntries;
         it.increment(ec)) {
        ListingEntry e;
        // Kept apart from `ec`, which ends the loop: trouble with one entry must not cut off the
        // rest of the folder.
        std::error_code entry_ec;
        const bool is_folder = it->is_directory(entry_ec);
        if (!is_folder && !it->is_regular_file(entry_ec)) continue;
        e.kind = is_folder ? ListingKind::Folder : ListingKind::File;
        e.name = utf8_of(it->path().filename());
        e.path = utf8_of(it->path());
        e.size = is_folder ? 0 : it->file_size(entry_ec);
        const auto when = it->last_write_time(entry_ec);
        e.modified_ms = entry_ec ? 0 : unix_ms_of(when);
        answer.entries.push_back(std::move(e));
    }
    if (ec) {
        // A listing that broke off is sent as an error without entries, not as a shorter folder.
        answer.entries.clear();
        answer.error = "Cannot read " + m.path + ": " + ec.message();
    } else {
        answer.ok = true;
    }
    send(build_list_answer(answer));
}

// Turns a request for files into an offer under the same id, or cancels that id as a whole with
// the reason.
void TransferEngine::on_fetch(const Fetch& m) {
    const auto refuse = [&](const std::string& why) {
        send(build_cancel({m.transfer, kWholeTransfer, why}));
    };
    if (!links_.shared_device || !allowed()) {
        refuse("The remote device refused: its permission profile does not allow file transfer");
        note("A request for files was refused: the permission profile does not allow file transfer");
        return;
    }
    if (outgoing_.count(m.transfer) > 0) {
        // Asked again after the stream was opened again: the offer goes out again.
        if (!outgoing_[m.transfer]->answered) send(build_offer(outgoing_[m.transfer]->offer));
        return;
    }
    std::vector<fs::path> chosen;
    for (const std::string& text : m.paths) {
        const fs::path p = path_of_utf8(text);
        // One bad path refuses the whole request. A path that ends in a separator has no file name
        // and is refused as well.
        if (!p.is_absolute() || p.filename().empty()) {
            refuse("Not a file or folder on the remote device: " + text);
            return;
        }
        chosen.push_back(p);
    }
    std::vector<OfferEntry> entries;
    std::vector<fs::path> sources;
    std::string error;
    // Both calls put their reason in `error`, so one refusal serves for either; offer runs only if
    // collecting succeeded.
    if (!collect(chosen, entries, sources, error) ||
        offer(std::move(entries), std::move(sources), m.transfer, error) == 0)
        refuse(error);
}

}  // namespace kelu::files
