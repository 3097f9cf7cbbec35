// Where the remote browser is and has been: the folder it shows or waits for, the places Back
// returns to, the folder Up goes to, and which listing answer it waits for. Portable; the
// browser's window thread owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/listing.h"

namespace kelu::files {

// The folder above `path` on the remote device, by its text: "C:\Users\me" -> "C:\Users",
// "C:\Users" -> "C:\", a drive root or a single name -> "" (the top level).
std::string parent_path(const std::string& path);

class BrowserHistory {
public:
    // Goes to `path` ("" is the top level); the place shown before goes onto the Back list.
    void open(const std::string& path);
    // Goes back to the place before and returns it; nullopt when there is none.
    std::optional<std::string> back();
    bool can_go_back() const { return !back_.empty(); }
    // The folder above the current one ("" for the top level); nullopt at the top level.
    std::optional<std::string> up_target() const;

    // Where the browser is, or is going.
    const std::string& current() const { return current_; }
    bool has_place() const { return has_place_; }

    // The request whose answer the browser waits for now; earlier ones are stale.
    void expect(std::uint32_t request);
    // True when `listing` answers the request waited for; it is then what the browser shows.
    bool accept(const Listing& listing);
    bool loading() const { return waiting_; }
    // The answer shown (for the current place once it came).
    const Listing& shown() const { return shown_; }

private:
    static constexpr std::size_t kMaxBack = 100;
    std::string current_;
    bool has_place_ = false;
    std::vector<std::string> back_;
    std::uint32_t expected_ = 0;
    bool waiting_ = false;
    Listing shown_;
};

}  // namespace kelu::files
