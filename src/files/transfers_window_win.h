// The transfers window: every transfer of the session with its files, bars, speed, time left,
// state and errors in words, a Cancel button per transfer, "Cancel all", and "Open folder" for
// what arrived. It follows the board on a timer while it is shown. Made, used and destroyed on
// the viewer's window thread; closing it only hides it (the transfers go on).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/transfer_board.h"

namespace kelu::files {

class TransfersWindow {
public:
    struct Callbacks {
        std::function<void(std::uint32_t transfer_id)> cancel;
        std::function<void()> cancel_all;
        std::function<void(const std::string& utf8_folder)> open_folder;
    };

    // Makes the window, hidden, owned by `owner` (it stays above it and goes with it). The
    // board outlives the window.
    TransfersWindow(HWND owner, TransferBoard& board, Callbacks callbacks);
    ~TransfersWindow();
    TransfersWindow(const TransfersWindow&) = delete;
    TransfersWindow& operator=(const TransfersWindow&) = delete;

    // Shows the window brought up to date and in front; a shown window just comes to the front.
    void show();
    void hide();
    bool is_open() const;
    // Null once the window is gone (its owner was destroyed).
    HWND hwnd() const;

    // The texts its list shows, top to bottom: what a person reads there.
    std::vector<std::string> shown_lines() const;

    // Control ids of the window's own buttons.
    static constexpr int kCancelAllId = 11;
    static constexpr int kCloseId = 12;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelu::files
