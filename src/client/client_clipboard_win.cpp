// ClientSession's clipboard sharing: the host's copied text written here, and the viewer's
// paste sending the text copied here.
#include "client/client_session_win.h"
#include "clipboard/clipboard_win.h"
#include "clipboard/text_hash.h"

namespace kelu::client {

void ClientSession::on_clipboard(protocol::ByteView payload) {
    if (!live()) return;
    const auto decoded = protocol::read_clipboard_message(payload);
    if (!decoded) return;
    const std::uint64_t hash = clipboard::text_hash(decoded->text);
    if (hash == last_clipboard_hash_) return;
    if (clipboard::write_clipboard_text(decoded->text)) last_clipboard_hash_ = hash;
}

void ClientSession::paste_clipboard_to_remote() {
    if (!live()) return;
    // Empty for a clipboard of files, an empty text or one past the message's limit: nothing
    // is sent.
    const protocol::Bytes message =
        protocol::build_clipboard_message(clipboard::read_clipboard_text(), true);
    if (message.empty()) return;
    send(protocol::MessageType::ClipboardText, message);
}

}  // namespace kelu::client
