#include "session/connection_status_board.h"

#include <mutex>
#include <utility>

namespace kelu::session {
namespace {

// Guards both values; taken before the log lock, never held while the listener runs.
std::mutex board_mutex;
std::string board_line;
std::function<void()> board_listener;

}  // namespace

void publish_connection_status(const std::string& line) {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(board_mutex);
        board_line = line;
        listener = board_listener;
    }
    if (listener) listener();
}

std::string connection_status() {
    std::lock_guard<std::mutex> lock(board_mutex);
    return board_line;
}

void set_connection_status_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(board_mutex);
    board_listener = std::move(listener);
}

}  // namespace kelu::session
