// What the file windows are shown with in their tests and screenshots: a board with a file on
// its way, a finished one, a declined one, a nested folder and an Arabic name, and the remote
// device's top level and Documents folder as its listing answers would bring them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "files/listing.h"
#include "files/transfer_board.h"

namespace kelu::files::test {

constexpr std::uint64_t kMB = 1024 * 1024;
constexpr const char* kDeclinedError =
    "Not enough space on the remote device: 1.2 GB needed, 0.4 GB free";
constexpr const char* kReceivedFolder = "C:\\Users\\Sara\\Downloads\\KeluDesk";

inline EntryView sample_entry(std::string name, std::uint64_t size, EntryState state,
                              std::uint64_t done = 0, bool folder = false, std::string error = {}) {
    EntryView e;
    e.name = std::move(name);
    e.size = size;
    e.state = state;
    e.done = done;
    e.folder = folder;
    e.error = std::move(error);
    return e;
}

// Transfers 1 (moving), 2 (declined) and 3 (received, finished), oldest first.
inline void fill_sample_board(TransferBoard& board) {
    TransferView moving;
    moving.id = 1;
    moving.direction = Direction::Send;
    moving.entries = {
        sample_entry("Setup-Tools-2.4.iso", 64 * kMB, EntryState::Moving, (64 * kMB * 4 + 9) / 10),
        sample_entry("notes.txt", 2355, EntryState::Done, 2355),
        sample_entry("photos/2024", 0, EntryState::Done, 0, true),
        sample_entry("photos/2024/beach.jpg", 3251200, EntryState::Waiting),
        sample_entry("تقرير المبيعات.docx", 225280, EntryState::Waiting),
    };
    moving.bytes_per_second = 4.2 * kMB;
    board.add(moving);

    TransferView declined;
    declined.id = 2;
    declined.direction = Direction::Send;
    declined.entries = {sample_entry("backup-2024.zip", 1288490189, EntryState::Declined, 0, false,
                                     kDeclinedError)};
    board.add(declined);
    board.settle(2);

    TransferView received;
    received.id = 3;
    received.direction = Direction::Receive;
    received.folder = kReceivedFolder;
    received.entries = {sample_entry("server.log", 865280, EntryState::Done, 865280)};
    board.add(received);
    board.settle(3);
}

inline ListingEntry sample_listing_entry(ListingKind kind, std::string name, std::string path,
                                         std::uint64_t size = 0, std::int64_t modified_ms = 0) {
    return ListingEntry{kind, std::move(name), std::move(path), size, modified_ms};
}

// The top level, in the device's own order (the browser sorts it).
inline Listing sample_top_level(std::uint32_t request) {
    Listing l;
    l.request = request;
    l.ok = true;
    l.entries = {
        sample_listing_entry(ListingKind::Drive, "D:", "D:\\"),
        sample_listing_entry(ListingKind::Place, "Downloads", "C:\\Users\\Sara\\Downloads"),
        sample_listing_entry(ListingKind::Drive, "C:", "C:\\"),
        sample_listing_entry(ListingKind::Place, "Desktop", "C:\\Users\\Sara\\Desktop"),
        sample_listing_entry(ListingKind::Place, "Documents", "C:\\Users\\Sara\\Documents"),
    };
    return l;
}

// Documents, unsorted: files among folders, names in mixed case, numbers to sort by value.
inline Listing sample_documents(std::uint32_t request) {
    const std::string d = "C:\\Users\\Sara\\Documents";
    Listing l;
    l.request = request;
    l.ok = true;
    l.path = d;
    l.parent = "C:\\Users\\Sara";
    l.entries = {
        sample_listing_entry(ListingKind::File, "report 10.pdf", d + "\\report 10.pdf", 1843200,
                             1718270400000),
        sample_listing_entry(ListingKind::Folder, "scans", d + "\\scans", 0, 1717000000000),
        sample_listing_entry(ListingKind::File, "Budget.xlsx", d + "\\Budget.xlsx", 48128,
                             1719500000000),
        sample_listing_entry(ListingKind::File, "report 2.pdf", d + "\\report 2.pdf", 1048576,
                             1716000000000),
        sample_listing_entry(ListingKind::Folder, "Invoices", d + "\\Invoices", 0, 1715000000000),
        sample_listing_entry(ListingKind::File, "عقد الإيجار.docx", d + "\\عقد الإيجار.docx", 97280,
                             1712000000000),
        sample_listing_entry(ListingKind::File, "archive.7z", d + "\\archive.7z", 1288490189,
                             1700000000000),
    };
    return l;
}

}  // namespace kelu::files::test
