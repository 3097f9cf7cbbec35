// HostSession's half of clipboard sharing: send what is copied here, set and paste what the
// controller sends.
#include "clipboard/clipboard_listener_win.h"
#include "clipboard/clipboard_win.h"
#include "clipboard/text_hash.h"
#include "host/host_session_win.h"
#include "host/input_injection_win.h"
#include "protocol/messages.h"

namespace kelu::host {

namespace {
// Where the system cannot tell of changes, the clipboard is read this often instead.
constexpr std::int64_t kPollIntervalMs = 400;
}  // namespace

void HostSession::poll_clipboard() {
    // Made on the run thread, whose loop dispatches the listener's messages.
    if (!clipboard_listener_)
        clipboard_listener_ = std::make_unique<clipboard::ClipboardListener>();
    if (clipboard_listener_->listening()) {
        if (!clipboard_listener_->take_change()) return;
    } else {
        const std::int64_t now = now_ms();
        if (last_clipboard_poll_ != 0 && now - last_clipboard_poll_ < kPollIntervalMs) return;
        last_clipboard_poll_ = now;
    }
    // Nothing for a clipboard of files.
    const std::string text = clipboard::read_clipboard_text();
    if (text.empty()) return;
    const std::uint64_t h = clipboard::text_hash(text);
    if (h == last_clipboard_hash_ || h == received_clipboard_hash_) return;
    last_clipboard_hash_ = h;
    // A text past the message's limit is not sent.
    const protocol::Bytes message = protocol::build_clipboard_message(text, false);
    if (!message.empty())
        send(static_cast<std::uint8_t>(protocol::MessageType::ClipboardText), message);
}

void HostSession::receive_clipboard(protocol::ByteView payload) {
    // A view-only session neither writes the clipboard nor pastes; the host's own clipboard
    // still goes out (poll_clipboard).
    if (const config::Denial denial = config::clipboard_denial(rights_);
        denial != config::Denial::None) {
        note_denial(denial);
        return;
    }
    const auto message = protocol::read_clipboard_message(payload);
    if (!message) return;
    const std::uint64_t h = clipboard::text_hash(message->text);
    const bool paste = message->paste;
    // A text that is still on the clipboard is not written again; a paste request still
    // pastes, so pressing Ctrl+V twice in the viewer pastes twice.
    const bool unchanged = h == received_clipboard_hash_ &&
                           clipboard::text_hash(clipboard::read_clipboard_text()) == h;
    if (!unchanged) {
        if (!clipboard::write_clipboard_text(message->text)) return;
        received_clipboard_hash_ = h;
        last_clipboard_hash_ = h;
    }
    if (paste) paste_shortcut();
}

}  // namespace kelu::host
