/*
 * Checks the wording made from transfer and entry views: the title, the status line, an entry's
 * state and percentage, and the path as shown. The views are filled in by hand, so neither engine
 * nor files take part. Sizes count in steps of 1024, and the expected strings are compared whole,
 * separators included.
 */
#include "files/transfer_words.h"

#include <gtest/gtest.h>

namespace kelu::files {
namespace {

EntryView entry(const char* name, std::uint64_t size, EntryState state, std::uint64_t done = 0,
                bool folder = false) {
    EntryView e;
    e.name = name;
    e.size = size;
    e.state = state;
    e.done = done;
    e.folder = folder;
    return e;
}

TEST(TransferWords, TitleCountsFilesNotFolders) {
    TransferView t;
    t.entries = {entry("photos", 0, EntryState::Waiting, 0, true),
                 entry("photos/a.jpg", 3 << 20, EntryState::Waiting),
                 entry("photos/b.jpg", 1 << 20, EntryState::Waiting)};
    EXPECT_EQ(transfer_title(t), "To the remote device · 2 files · 4.0 MB");
    t.direction = Direction::Receive;
    // Drops b.jpg, leaving the folder and one 3 MB file; the next resize leaves the folder alone,
    // and the title then gives no size.
    t.entries.resize(2);
    EXPECT_EQ(transfer_title(t), "From the remote device · 1 file · 3.0 MB");
    t.entries.resize(1);
    EXPECT_EQ(transfer_title(t), "From the remote device · 1 folder");
}

TEST(TransferWords, StatusWhileMovingAndWhenFinished) {
    TransferView t;
    t.entries = {entry("big.iso", 64ull << 20, EntryState::Waiting)};
    EXPECT_EQ(transfer_status(t), "Waiting for the remote device");

    t.entries[0] = entry("big.iso", 64ull << 20, EntryState::Moving, (64ull << 20) * 4 / 10);
    EXPECT_EQ(transfer_status(t), "25.6 MB of 64.0 MB");  // no speed yet: no time left either
    // 38.4 MB are left, which is 39321.6 KB; at 296 KB/s that takes 132.8 s, shown as 2 min 13 s.
    t.bytes_per_second = 296.0 * 1024;
    EXPECT_EQ(transfer_status(t), "25.6 MB of 64.0 MB · 296 KB/s · 2 min 13 s left");

    const struct {
        std::vector<EntryState> states;
        const char* text;
    } finished[] = {
        {{EntryState::Done, EntryState::Done}, "Done"},
        {{EntryState::Cancelled, EntryState::Cancelled}, "Cancelled"},
        {{EntryState::Done, EntryState::Declined, EntryState::Cancelled},
         "1 done · 1 declined · 1 cancelled"},
        {{EntryState::Failed}, "1 failed"},
    };
    for (const auto& c : finished) {
        TransferView f;
        f.finished = true;
        // Size and done are both 10 in every state, so the text has to come from the states and
        // not from the bytes.
        for (EntryState s : c.states) f.entries.push_back(entry("x", 10, s, 10));
        // A folder that arrived is part of the files' success, not a count of its own.
        f.entries.push_back(entry("dir", 0, EntryState::Done, 0, true));
        EXPECT_EQ(transfer_status(f), c.text);
    }
}

TEST(TransferWords, EntryStatesAndBars) {
    EXPECT_EQ(entry_state_text(entry("a", 100, EntryState::Moving, 40)), "40%");
    EXPECT_EQ(entry_state_text(entry("a", 100, EntryState::Declined)), "Declined");
    // A size of 0 gives no ratio to work out, so a finished empty file has to read as 100.
    EXPECT_EQ(entry_percent(entry("empty", 0, EntryState::Done)), 100);
    EXPECT_EQ(entry_percent(entry("a", 100, EntryState::Cancelled, 30)), 30);
    EXPECT_EQ(display_path("photos/2024/a.jpg"), "photos\\2024\\a.jpg");
}

}  // namespace
}  // namespace kelu::files
