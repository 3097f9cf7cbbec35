// The session's file stream on the controlling device: files sent to the host, the host's
// files fetched into the received-files folder, and the remote browser's listings.
#include <iostream>

#include "client/client_output.h"
#include "client/client_session_win.h"
#include "files/received_folder.h"

namespace kelu::client {

void ClientSession::start_files(files::FileLinkPlace place) {
    const auto channel = channel_.get();
    if (!channel || files_) return;
    place.role = protocol::StreamRole::Client;
    files::EngineLinks engine;
    engine.shared_device = false;
    engine.received_folder = files::received_files_folder;
    // The program's own output, as the connection's status lines are.
    engine.note = [](const std::string& line) {
        std::cout << line << "\n" << std::flush;
        log_info(line);
    };
    engine.listed = [this](files::Listing listing) {
        std::lock_guard lock(listing_mutex_);
        if (listing_handler_) listing_handler_(std::move(listing));
    };
    files_ = std::make_shared<files::FileLink>(std::move(place), channel, ticket_, std::move(engine));
    files_->start();
}

void ClientSession::set_listing_handler(std::function<void(files::Listing)> handler) {
    std::lock_guard lock(listing_mutex_);
    listing_handler_ = std::move(handler);
}

}  // namespace kelu::client
