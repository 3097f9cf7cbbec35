#include "files/browser_history.h"

namespace kelu::files {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }
bool drive_letter(const std::string& p) { return p.size() >= 2 && p[1] == ':'; }

}  // namespace

std::string parent_path(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && separator(p.back())) p.pop_back();
    if (drive_letter(p) && p.size() <= 3) return {};  // "C:" or "C:\": the top level is above
    const std::size_t last = p.find_last_of("\\/");
    if (last == std::string::npos) return {};
    if (last == 2 && drive_letter(p)) return p.substr(0, 3);              // "C:\Users" -> "C:\"
    if (last == 0) return p.size() > 1 ? p.substr(0, 1) : std::string();  // "/home" -> "/"
    std::string parent = p.substr(0, last);
    while (parent.size() > 1 && separator(parent.back())) parent.pop_back();
    return parent;
}

void BrowserHistory::open(const std::string& path) {
    if (has_place_ && path != current_) {
        back_.push_back(current_);
        if (back_.size() > kMaxBack) back_.erase(back_.begin());
    }
    current_ = path;
    has_place_ = true;
}

std::optional<std::string> BrowserHistory::back() {
    if (back_.empty()) return std::nullopt;
    current_ = back_.back();
    back_.pop_back();
    return current_;
}

std::optional<std::string> BrowserHistory::up_target() const {
    if (!has_place_ || current_.empty()) return std::nullopt;
    // The device knows its own folders best; the text stands in until its answer came.
    if (!waiting_ && shown_.ok && shown_.path == current_) return shown_.parent;
    return parent_path(current_);
}

void BrowserHistory::expect(std::uint32_t request) {
    expected_ = request;
    waiting_ = true;
}

bool BrowserHistory::accept(const Listing& listing) {
    if (!waiting_ || listing.request != expected_) return false;
    waiting_ = false;
    shown_ = listing;
    // What the device answered for is where the browser is (it may spell the path its way).
    if (listing.ok) current_ = listing.path;
    return true;
}

}  // namespace kelu::files
