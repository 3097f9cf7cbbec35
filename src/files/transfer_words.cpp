/*
 * Builds the English text for a transfer and its entries from the views it is given, keeping no
 * state of its own. The title counts files and folders, while the status takes one of two paths,
 * depending on whether the transfer is finished: progress in bytes, or a tally of how its entries
 * ended. Numbers are formatted elsewhere, and a part that comes back empty is left out together
 * with its separator.
 */
#include "files/transfer_words.h"

#include <algorithm>
#include <cstddef>

#include "files/byte_units.h"

namespace kelu::files {
namespace {

std::string count_of(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string transfer_title(const TransferView& t) {
    std::string title =
        t.direction == Direction::Send ? "To the remote device" : "From the remote device";
    const auto files = static_cast<std::size_t>(std::count_if(
        t.entries.begin(), t.entries.end(), [](const EntryView& e) { return !e.folder; }));
    const std::size_t folders = t.entries.size() - files;
    // Folders are named only when there are no files: two files and a folder give "2 files", a
    // lone folder gives "1 folder". With no entries the title is just the direction.
    if (files > 0) {
        title += " · " + count_of(files, "file", "files") + " · " + format_size(t.total_size());
    } else if (folders > 0) {
        title += " · " + count_of(folders, "folder", "folders");
    }
    return title;
}

std::string transfer_status(const TransferView& t) {
    if (!t.finished) {
        // One entry that has left Waiting, or has bytes counted, is enough to switch from the
        // waiting text to progress.
        const bool started = std::any_of(
            t.entries.begin(), t.entries.end(),
            [](const EntryView& e) { return e.state != EntryState::Waiting || e.done > 0; });
        if (!started) return "Waiting for the remote device";
        std::string text = format_size(t.total_done()) + " of " + format_size(t.total_size());
        const std::string speed = format_speed(t.bytes_per_second);
        if (!speed.empty()) text += " · " + speed;
        if (const auto left = t.seconds_left()) {
            const std::string words = format_time_left(*left);
            if (!words.empty()) text += " · " + words + " left";
        }
        return text;
    }
    // Folders that arrived are part of their files' success; one that failed is counted.
    std::size_t done = 0, declined = 0, failed = 0, cancelled = 0;
    for (const EntryView& e : t.entries) {
        switch (e.state) {
            case EntryState::Done:
                if (!e.folder) ++done;
                break;
            case EntryState::Declined:
                ++declined;
                break;
            case EntryState::Failed:
                ++failed;
                break;
            case EntryState::Cancelled:
                ++cancelled;
                break;
            case EntryState::Waiting:
            case EntryState::Moving:
                break;
        }
    }
    // A transfer of folders alone also ends here, since arrived folders are not counted in done.
    if (declined == 0 && failed == 0 && cancelled == 0) return "Done";
    // Cancelled must be above zero by now. Three cancelled entries give the bare word, but two
    // done and one cancelled give "2 done · 1 cancelled".
    if (done == 0 && declined == 0 && failed == 0) return "Cancelled";
    std::string text;
    auto add = [&text](std::size_t n, const char* word) {
        if (n == 0) return;
        if (!text.empty()) text += " · ";
        text += std::to_string(n) + " " + word;
    };
    add(done, "done");
    add(declined, "declined");
    add(failed, "failed");
    add(cancelled, "cancelled");
    return text;
}

std::string entry_state_text(const EntryView& e) {
    switch (e.state) {
        case EntryState::Waiting:
            return "Waiting";
        case EntryState::Moving:
            return std::to_string(entry_percent(e)) + "%";
        case EntryState::Done:
            return "Done";
        case EntryState::Declined:
            return "Declined";
        case EntryState::Failed:
            return "Failed";
        case EntryState::Cancelled:
            return "Cancelled";
    }
    // Reached only by a value outside the enumeration; the switch has no default.
    return {};
}

int entry_percent(const EntryView& e) {
    // Done is full whatever the byte counts say, so it does not depend on percent_of.
    if (e.state == EntryState::Done) return 100;
    return percent_of(e.done, e.size);
}

std::string display_path(const std::string& relative_path) {
    std::string shown = relative_path;
    // Safe on UTF-8, where the byte of '/' is never part of a longer character.
    std::replace(shown.begin(), shown.end(), '/', '\\');
    return shown;
}

}  // namespace kelu::files
