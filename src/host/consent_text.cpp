/*
 * Builds the question from top to bottom: the ID, then what is known of the client's key, then the
 * request for a decision. The key state alone picks the middle part, and the text depends on
 * nothing but the request.
 */
#include "host/consent_text.h"

#include "protocol/device_id.h"

namespace kelu::host {

std::string consent_text(const ConsentRequest& request) {
    std::string text = "A remote user wants to control this device.\n\nKelu ID: ";
    text += request.client_id.empty() ? std::string("Unknown")
                                      : protocol::format_device_id(request.client_id);
    switch (request.key_state) {
        // Without warn_unencrypted this state adds nothing, so the question follows the ID
        // directly. The fingerprint is left out either way.
        case ClientKeyState::Unencrypted:
            if (request.warn_unencrypted) {
                text +=
                    "\n\nWARNING: this connection is NOT encrypted. The other device runs an "
                    "older version: anyone on the way can see the screen and what is typed.";
            }
            break;
        case ClientKeyState::FirstContact:
            text += "\nDevice fingerprint: " + request.fingerprint +
                    "\nThis device has not connected here before.";
            break;
        case ClientKeyState::Known:
            text += "\nDevice fingerprint: " + request.fingerprint + "\nKnown device.";
            break;
        // The new key's fingerprint is shown, and a blank line sets the warning apart; a Known
        // device gets a plain line instead.
        case ClientKeyState::Changed:
            text += "\nDevice fingerprint: " + request.fingerprint +
                    "\n\nWARNING: this Kelu ID connected before with another key. Someone else "
                    "may be using it.";
            break;
    }
    text += "\n\nAllow connection?";
    return text;
}

}  // namespace kelu::host
