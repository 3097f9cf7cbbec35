// Who may connect and what an accepted session may do: the access list, the rights of the
// selected permission profile, and whether a handshake is accepted without asking.
// Pure decisions on a configuration value; the host does the logging and the sending.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/app_config.h"

namespace kelu::config {

// The three rights a session can hold, taken from the selected permission profile.
struct SessionRights {
    std::string profile;  // name of the selected profile (never a secret)
    bool profile_enabled = true;
    bool control = false;       // ControlDevice: input and clipboard writes on this device
    bool ctrl_alt_del = false;  // SendCtrlAltDel: input event 16
    bool lock = false;          // LockDevice: input event 17
    bool transfer_files = false;  // TransferFiles: files to and from this device

    bool operator==(const SessionRights&) const = default;
};

// Rights of `SelectedPermissionProfile`. The list is read as a load would leave it (fewer than
// four profiles: the built-ins; an index outside the list: profile 0). A profile that is
// switched off grants none of the rights.
SessionRights session_rights(const AppConfig& config);

// One log line naming the profile and the rights it grants.
std::string describe_rights(const SessionRights& rights);

// True when `RestrictAccessAcl` is off, or the client's ID (digits only) is one of
// `AccessAllowedClients`. A handshake without a client ID is never on the list.
bool client_on_access_list(const AppConfig& config, std::string_view client_id);

// True when auto-accepting needs the unattended-access password proven: AutoAccept
// with `UnattendedPasswordHash` set.
bool password_proof_required(const AppConfig& config);
// Automatic acceptance without an unattended-access password: anyone who knows the ID gets in.
bool open_to_anyone(const AppConfig& config);
inline constexpr const char* kOpenAccessWarning =
    "Anyone who knows this device's Kelu ID can control it without being asked; an "
    "unattended-access password prevents that.";

enum class AccessDecision : std::uint8_t {
    Refuse,      // not on an enabled access list: refused before any prompt
    Ask,         // the local user decides
    AutoAccept,  // accepted without asking
};
// `proof_valid`: the handshake proved the unattended-access password (only consulted when
// password_proof_required).
AccessDecision decide_access(const AppConfig& config, std::string_view client_id, bool proof_valid);

// Why something a client sent is not carried out.
enum class Denial : std::uint8_t {
    None,
    ViewOnly,    // input event while the session has no control right
    CtrlAltDel,  // event 16 without its right
    Lock,        // event 17 without its right
    Clipboard,   // clipboard text to write or paste while the session has no control right
};
inline constexpr std::size_t kDenialCount = 5;

// What stops an input event of `kind` (the record's first byte) in a session with `rights`.
Denial input_denial(const SessionRights& rights, std::uint8_t kind);
// What stops writing (and pasting) clipboard text from the client.
Denial clipboard_denial(const SessionRights& rights);
// The log line for a denial (empty for None).
std::string_view denial_text(Denial denial);

// Each kind of denial is logged once per session: first() is true for the first denial of its
// kind since the last reset(). Safe to call from the input and the host thread at once.
class DenialNotices {
public:
    bool first(Denial denial);
    void reset();

private:
    std::atomic<bool> seen_[kDenialCount] = {};
};

}  // namespace kelu::config
