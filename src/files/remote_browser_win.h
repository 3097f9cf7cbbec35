// The remote browser: the remote device's drives and its user's Desktop, Documents and
// Downloads at the top level, then its folders and files with size and date; an address line,
// Back, Up and Refresh; several entries selectable and fetched with "Get files", after which
// the window closes and keeps its place for the next time. Made, used and destroyed on the
// viewer's window thread; only deliver() may be called from other threads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/listing.h"

namespace kelu::files {

class RemoteBrowser {
public:
    struct Callbacks {
        // Asks the remote device for the listing of `path` ("" for the top level); the answer
        // comes later through deliver() with the request id returned here.
        std::function<std::uint32_t(std::string path)> list;
        // Fetches these remote files and folders (whole trees) to this device.
        std::function<void(std::vector<std::string> remote_paths)> fetch;
    };

    // Makes the window, hidden, owned by `owner`.
    RemoteBrowser(HWND owner, Callbacks callbacks);
    ~RemoteBrowser();
    RemoteBrowser(const RemoteBrowser&) = delete;
    RemoteBrowser& operator=(const RemoteBrowser&) = delete;

    // Shows the window in front and lists where it was (the top level the first time).
    void show();
    void hide();
    bool is_open() const;
    // Null once the window is gone (its owner was destroyed).
    HWND hwnd() const;

    // An answer to a listing request, from any thread, until the destructor starts. Answers to
    // requests other than the latest are dropped.
    void deliver(Listing listing);

    // Control ids, for keyboard and tests.
    static constexpr int kBackId = 21;
    static constexpr int kUpId = 22;
    static constexpr int kRefreshId = 23;
    static constexpr int kAddressId = 24;
    static constexpr int kListId = 25;
    static constexpr int kStatusId = 26;
    static constexpr int kGetFilesId = 27;
    static constexpr int kCloseId = 28;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelu::files
