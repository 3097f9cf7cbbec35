// A folder of the remote device as its browser shows it: what a listing request asked for and
// what the answer held. Paths are the remote device's own, in UTF-8 with its separators.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelu::files {

enum class ListingKind : std::uint8_t {
    File = 0,
    Folder = 1,
    Drive = 2,  // a drive root ("C:\")
    Place = 3,  // a shortcut to one of the user's folders (Desktop, Documents, Downloads)
};

struct ListingEntry {
    ListingKind kind = ListingKind::File;
    std::string name;               // what the browser shows ("report.txt", "C:", "Documents")
    std::string path;               // the full remote path, to list or fetch it
    std::uint64_t size = 0;         // bytes; 0 for anything but a file
    std::int64_t modified_ms = 0;   // Unix time in milliseconds; 0 when unknown
};

struct Listing {
    std::uint32_t request = 0;
    bool ok = false;
    std::string error;  // in words, when !ok ("Access is denied: C:\\Secret")
    std::string path;   // the folder listed; empty: the top level (drives and places)
    std::string parent; // the folder above it; empty at a drive root or the top level
    std::vector<ListingEntry> entries;
};

}  // namespace kelu::files
