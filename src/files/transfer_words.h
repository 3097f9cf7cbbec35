// The words the transfers window shows for a transfer and its entries. Portable.
#pragma once

#include <string>

#include "files/transfer_board.h"

namespace kelu::files {

// "To the remote device · 3 files · 64.1 MB" (or "From the remote device …").
std::string transfer_title(const TransferView& transfer);

// Where the transfer stands: "25.6 MB of 64.1 MB · 4.2 MB/s · 2 min 10 s left" while it moves,
// "Waiting for the remote device" before anything moved, "Done" or a count of the outcomes
// ("2 done · 1 declined") once it is finished.
std::string transfer_status(const TransferView& transfer);

// An entry's state in a word or two: "Waiting", "40%", "Done", "Declined", "Failed",
// "Cancelled". Its error, when it has one, is shown beside it as it is.
std::string entry_state_text(const EntryView& entry);

// The share of the entry shown by its bar, 0 … 100; a finished entry is full.
int entry_percent(const EntryView& entry);

// The relative path as Windows shows paths ('\' between folders).
std::string display_path(const std::string& relative_path);

}  // namespace kelu::files
