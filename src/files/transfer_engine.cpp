// What both halves of the engine share: the transfers' records, the messages' dispatch,
// cancelling, and the words for sizes and refusals.
#include "files/transfer_engine_parts.h"

#include "files/byte_units.h"

namespace kelu::files {

std::string decline_text(const EntryAnswer& a) {
    switch (a.reason) {
        case DeclineReason::NotAllowed:
            return "The remote device refused files: its permission profile does not allow file "
                   "transfer";
        case DeclineReason::NoSpace:
            return "Not enough space on the remote device: " + format_size(a.needed) + " needed, " +
                   format_size(a.free) + " free";
        case DeclineReason::BadName:
            return "The remote device cannot take this name: " + a.detail;
        case DeclineReason::CannotWrite:
            return "The remote device could not write the file: " + a.detail;
        case DeclineReason::Busy:
            return "The remote device is busy with other transfers";
        case DeclineReason::None:
        case DeclineReason::Other:
            break;
    }
    return a.detail.empty() ? "The remote device refused the file" : a.detail;
}

TransferEngine::TransferEngine(EngineLinks links) : links_(std::move(links)) {
    // Sized once to 262144 bytes, so that reading a piece need not allocate a buffer each time.
    chunk_.resize(kChunk);
}

TransferEngine::~TransferEngine() {
    // The session ended with files still on their way: each says so, and its part file goes
    // (finishing an entry closes and removes it; an entry that finished before has none left).
    const std::string why = "The session ended before it was complete";
    for (auto& [id, t] : outgoing_)
        for (std::size_t i = 0; i < t->offer.entries.size(); ++i)
            if (!t->offer.entries[i].folder) finish_outgoing(*t, i, EntryState::Failed, why);
    for (auto& [id, t] : incoming_)
        for (std::size_t i = 0; i < t->entries.size(); ++i)
            if (!t->entries[i].offered.folder)
                finish_incoming(*t, i, EntryState::Failed, why, false);
}

void TransferEngine::board_entry(std::uint32_t id, std::size_t entry, EntryState state,
                                 std::uint64_t done, const std::string& why) {
    if (!links_.board) return;
    // The entry's state must be stored before settle() looks at it, otherwise the last entry to
    // end would leave the transfer unfinished on the board.
    links_.board->set_entry(id, entry, state, done, why);
    links_.board->settle(id);
}

// Each reader gives an empty result for a message it cannot parse, and such a message is dropped
// without an answer, as is one of unknown type.
void TransferEngine::on_message(ByteView message) {
    const auto type = file_message_type(message);
    if (!type) return;
    switch (*type) {
        case FileMessageType::Offer:
            if (auto m = read_offer(message)) on_offer(*m);
            break;
        case FileMessageType::Answer:
            if (auto m = read_answer(message)) on_answer(*m);
            break;
        case FileMessageType::Data:
            if (auto m = read_data(message)) on_data(*m);
            break;
        case FileMessageType::EntryEnd:
            if (auto m = read_entry_end(message)) on_entry_end(*m);
            break;
        case FileMessageType::EntryResult:
            if (auto m = read_entry_result(message)) on_entry_result(*m);
            break;
        case FileMessageType::Confirm:
            if (auto m = read_entry_offset(message)) on_confirm(*m);
            break;
        case FileMessageType::Resume:
            if (auto m = read_entry_offset(message)) on_resume(*m);
            break;
        case FileMessageType::Cancel:
            if (auto m = read_cancel(message)) on_cancel(*m);
            break;
        case FileMessageType::ListRequest:
            if (auto m = read_list_request(message)) on_list_request(*m);
            break;
        case FileMessageType::ListAnswer:
            if (auto m = read_list_answer(message)) {
                // Only answers to what this side asked for.
                if (listings_.erase(m->request) > 0 && links_.listed) links_.listed(std::move(*m));
            }
            break;
        case FileMessageType::Fetch:
            if (auto m = read_fetch(message)) on_fetch(*m);
            break;
    }
}

// Goes through the four maps and repeats what the old stream may have swallowed. Offers, fetches
// and listing requests are kept until they are answered, so they can be sent again unchanged.
void TransferEngine::on_stream_opened() {
    for (auto& [id, t] : outgoing_) {
        if (!t->answered) {
            send(build_offer(t->offer));
            continue;
        }
        // What went out on the old stream may be lost: the receiver says where to go on.
        bool started = t->current.has_value();
        // An entry whose end was sent but whose result has not come also counts as started. If
        // entry 0 is Done and entry 1 has ended but is still Moving, the transfer must wait for
        // the receiver, even though no file is being read.
        for (std::size_t i = 0; i < t->ended.size(); ++i)
            started = started || (t->ended[i] && (t->states[i] == EntryState::Moving ||
                                                  t->states[i] == EntryState::Waiting));
        if (!started) continue;
        // The read position is given up here, since pieces already read may never have arrived.
        // With current empty and awaiting_resume set, the transfer waits to be told the offset.
        if (t->file.is_open()) t->file.close();
        t->current.reset();
        t->awaiting_resume = true;
    }
    for (auto& [id, request] : fetches_) send(build_fetch(request));
    for (auto& [id, t] : incoming_) report_position(*t);
    for (auto& [id, request] : listings_) send(build_list_request(request));
}

// The maps are looked up one after another, not as alternatives, and an id found in none of them
// does nothing.
void TransferEngine::cancel(std::uint32_t id) {
    const std::string why = "Cancelled";
    if (auto it = outgoing_.find(id); it != outgoing_.end()) {
        for (std::size_t i = 0; i < it->second->offer.entries.size(); ++i)
            finish_outgoing(*it->second, i, EntryState::Cancelled, why);
        // One message with kWholeTransfer stands for all the entries, so none is sent per entry
        // here.
        send(build_cancel({id, kWholeTransfer, "Cancelled by the other side"}));
    }
    if (auto it = incoming_.find(id); it != incoming_.end()) {
        for (std::size_t i = 0; i < it->second->entries.size(); ++i)
            finish_incoming(*it->second, i, EntryState::Cancelled, why, false);
        send(build_cancel({id, kWholeTransfer, "Cancelled by the other side"}));
    }
    // A fetch that has not been offered yet has no entries to finish; forgetting it and telling
    // the other side is enough.
    if (fetches_.erase(id) > 0) send(build_cancel({id, kWholeTransfer, "Cancelled"}));
}

void TransferEngine::cancel_all() {
    // The ids are collected first because cancel() erases from fetches_, which would invalidate
    // the iterator of a loop running over that map.
    std::vector<std::uint32_t> ids;
    for (auto& [id, t] : outgoing_) ids.push_back(id);
    for (auto& [id, t] : incoming_) ids.push_back(id);
    for (auto& [id, f] : fetches_) ids.push_back(id);
    for (std::uint32_t id : ids) cancel(id);
}

void TransferEngine::on_cancel(const Cancel& m) {
    const std::string why = m.reason.empty() ? "Cancelled by the other side" : m.reason;
    // Applies `finish` to one entry or to all of them. The whole-transfer mark is tested before
    // the range; with three entries, index 2 ends the last one and index 3 is ignored.
    const auto each = [&](std::size_t count, auto&& finish) {
        if (m.entry == kWholeTransfer) {
            for (std::size_t i = 0; i < count; ++i) finish(i);
        } else if (m.entry < count) {
            finish(m.entry);
        }
    };
    if (auto it = outgoing_.find(m.transfer); it != outgoing_.end()) {
        Outgoing& t = *it->second;
        each(t.offer.entries.size(),
             [&](std::size_t i) { finish_outgoing(t, i, EntryState::Cancelled, why); });
    }
    if (auto it = incoming_.find(m.transfer); it != incoming_.end()) {
        Incoming& t = *it->second;
        each(t.entries.size(),
             [&](std::size_t i) { finish_incoming(t, i, EntryState::Cancelled, why, false); });
    }
    // A fetch the other side would not serve.
    if (fetches_.erase(m.transfer) > 0 && links_.board) {
        links_.board->set_error(m.transfer, why);
        // The refused fetch never became a transfer with entries, so an empty record carries the
        // reason to the window. It is added as finished, which keeps it from counting as active.
        TransferView failed;
        failed.id = m.transfer;
        failed.direction = Direction::Receive;
        failed.error = why;
        failed.finished = true;
        links_.board->add(std::move(failed));
    }
}

}  // namespace kelu::files
