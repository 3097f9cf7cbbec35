// The transfers' records inside the engine, shared by its files and by nothing else.
#pragma once

#include "files/transfer_engine.h"

namespace kelu::files {

// A transfer this side sends: the files the person chose, or what the other side fetched.
struct TransferEngine::Outgoing {
    Offer offer;
    std::vector<fs::path> sources;  // beside offer.entries; empty for folders
    bool answered = false;
    std::vector<EntryState> states;  // beside offer.entries
    std::vector<std::uint64_t> confirmed;
    std::vector<bool> ended;  // all of it and its EntryEnd went out; the result is awaited
    // The entry being read: its file, where the next piece starts, and the hash so far.
    std::optional<std::size_t> current;
    std::ifstream file;
    std::uint64_t offset = 0;
    crypto::Sha256Stream hash;
    // Waiting for the receiver to say where to continue (the stream was opened again).
    bool awaiting_resume = false;
};

// A transfer this side receives.
struct TransferEngine::Incoming {
    struct Entry {
        OfferEntry offered;
        EntryState state = EntryState::Waiting;
        fs::path target;  // where it belongs (its name may change if that is taken)
        fs::path temp;    // where it is written until its SHA-256 matched
        std::ofstream file;
        std::uint64_t written = 0;
        std::uint64_t confirmed_at = 0;  // `written` when the last Confirm went out
        std::optional<std::uint64_t> resume_sent;  // the offset of the last Resume asked for
        std::unique_ptr<crypto::Sha256Stream> hash;
    };
    std::uint32_t id = 0;
    fs::path folder;
    std::vector<Entry> entries;
    Answer answer;  // sent again when the offer comes again
};

}  // namespace kelu::files
