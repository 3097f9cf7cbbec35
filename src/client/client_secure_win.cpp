// ClientApp: the encrypted handshake (Hello, the host's key against its pin, HelloFinish with
// the password proof, the sealed Accepted), sealed datagrams, and the older hosts the settings
// let in.
#include <windows.h>

#include <algorithm>
#include <iostream>

#include "client/client_app_win.h"
#include "protocol/relay_contract.h"
#include "protocol/relay_fleet.h"
#include "client/client_output.h"
#include "config/app_config.h"
#include "log/log.h"
#include "platform/legacy_names.h"
#include "platform/wide_text_win.h"
#include "protocol/device_id.h"
#include "secure/handshake_text.h"
#include "secure/old_peers.h"
#include "secure/secure_wire.h"
#include "settings/device_key_win.h"
#include "settings/known_devices_win.h"
#include "settings/unattended_password_win.h"

namespace kelu::client {

using log::LogLevel;
using protocol::MessageType;
using namespace std::chrono_literals;

namespace {

// How long the viewer's title says that this is a first connection to the device.
constexpr auto kFirstContactNotice = 20s;
inline constexpr const wchar_t* kUnencryptedTitle = L"KeluDesk - Unencrypted connection";
inline constexpr const wchar_t* kNewDeviceTitle = L"KeluDesk - New device";

// The stream ticket an Accepted carries (older hosts send none).
std::optional<protocol::StreamTicket> ticket_of(protocol::ByteView accepted) {
    if (accepted.size() != protocol::kStreamTicketSize) return std::nullopt;
    protocol::StreamTicket t{};
    std::copy(accepted.begin(), accepted.end(), t.begin());
    return t;
}

}  // namespace

std::shared_ptr<secure::SecureChannel> ClientApp::session_channel() const {
    return session_ ? session_->channel() : nullptr;
}

void ClientApp::forget_handshake() {
    handshake_.reset();
    step_ = HandshakeStep::None;
    hello_bytes_.clear();
    finish_bytes_.clear();
    host_asking_ = false;
    pending_channel_.reset();
}

protocol::Bytes ClientApp::secure_hello(const std::string& own_id, Clock::time_point now) {
    // A repeat while the host has not answered: the same Hello, so that the host answers the
    // same handshake again instead of starting another.
    if (step_ == HandshakeStep::AwaitingAck && !hello_bytes_.empty()) return hello_bytes_;
    if (!device_key_) {
        // Tried again at each Hello: a key store that failed once may work now.
        const config::DeviceKeyLoad key = config::load_or_create_device_key();
        if (!key.key) {
            log_line(LogLevel::Error, "cannot start an encrypted handshake without a device key");
            show_status(
                status_.no_device_key(std::string(config::device_key_error_text(key.error))));
            return {};
        }
        device_key_ = key.key;
        // The key store works again: the Hellos go out from now on.
        if (status_.state() == ConnectionState::NoDeviceKey) show_status(status_.connecting(now));
    }
    auto handshake = std::make_unique<secure::ClientHandshake>(
        *device_key_, target_id_, protocol::normalize_device_id(own_id));
    auto hello = handshake->make_hello();
    if (!hello) {
        log_line(LogLevel::Error, "cannot start a handshake: " +
                                      std::string(secure::handshake_error_text(hello.error())));
        return {};
    }
    handshake_ = std::move(handshake);
    step_ = HandshakeStep::AwaitingAck;
    step_since_ = now;
    host_asking_ = false;
    pending_channel_.reset();
    hello_bytes_ = std::move(*hello);
    // Through a relay this client follows a fleet node's redirect to the node holding its host.
    if (relay_mode() && hello_bytes_.size() > protocol::kSecureFlagsOffset)
        hello_bytes_[protocol::kSecureFlagsOffset] |= protocol::kHelloFlagFollowsRedirect;
    return hello_bytes_;
}

void ClientApp::on_secure_hello_ack(protocol::ByteView payload) {
    if (!handshake_ || step_ != HandshakeStep::AwaitingAck) return;
    auto host = handshake_->read_hello_ack(payload);
    if (!host) {
        log_line(LogLevel::Warn, "the host's handshake answer was refused: " +
                                     std::string(secure::handshake_error_text(host.error())));
        forget_handshake();
        return;
    }
    // The host's key against the one pinned for its ID, before anything is sent back.
    bool stored = true;
    const config::PinCheck pin =
        config::check_and_pin(config::PinStore::KnownHosts, target_id_, host->public_key, &stored);
    if (pin == config::PinCheck::Differs) {
        log_line(LogLevel::Warn, "device " + protocol::format_device_id(target_id_) +
                                     " presented another key (fingerprint " +
                                     secure::fingerprint_text(host->public_key) +
                                     ") than the one pinned for it \xE2\x80\x94 not connecting");
        forget_handshake();
        // Asking again would only meet the same key: the person decides what to do.
        reconnect_allowed_ = false;
        show_status(status_.key_changed());
        return;
    }
    if (!stored) {
        const std::string line = config::pin_not_saved_line(protocol::format_device_id(target_id_));
        std::cout << line << "\n" << std::flush;
        log_line(LogLevel::Warn, line);
    }
    const bool first = pin == config::PinCheck::FirstContact;

    // The password proof, for the host's verifier derived from the typed connection password.
    const std::string password =
        config::app_config().read([](const config::AppConfig& c) { return c.RemoteAccessPassword; });
    if (password != verifier_password_) {
        verifier_password_ = password;
        verifier_ = password.empty() ? std::nullopt
                                     : config::password_verifier_for_host(password, target_id_);
    }
    // Only a host whose key is pinned gets the proof: whoever answered first contact could
    // guess the password from it at leisure. Pin first, then prove.
    std::optional<crypto::Key> verifier = verifier_;
    if (verifier && first) {
        switch (proof_for_new_host(host->public_key)) {
            case NewHostProof::Send:
                break;
            case NewHostProof::Withhold:
                verifier.reset();
                break;
            case NewHostProof::Abort:
                config::forget_pin(config::PinStore::KnownHosts, target_id_);
                forget_handshake();
                reconnect_allowed_ = false;
                show_status(status_.fingerprint_not_confirmed());
                return;
        }
    }
    auto finish = handshake_->make_hello_finish(verifier);
    auto keys = finish ? handshake_->keys()
                       : secure::HandshakeResult<secure::SessionKeys>(finish.error());
    if (!finish || !keys) {
        log_line(LogLevel::Error, "cannot finish the handshake: " +
                                      std::string(secure::handshake_error_text(
                                          finish ? keys.error() : finish.error())));
        forget_handshake();
        return;
    }
    host_key_ = host->public_key;
    host_flags_ = host->flags;
    first_contact_ = first;
    pending_channel_ = std::make_shared<secure::SecureChannel>(*keys, secure::Side::Client);
    finish_bytes_ = std::move(*finish);
    step_ = HandshakeStep::AwaitingAccepted;
    step_since_ = Clock::now();
    udp_channel_.send_message(secure::kTypeHelloFinish, finish_bytes_, protocol::kTrafficDefault,
                              protocol::kChannelSession);
    if (!session_) show_status(status_.waiting_for_accept());
}

ClientApp::NewHostProof ClientApp::proof_for_new_host(const crypto::Key& host_key) {
    const std::string fingerprint = secure::fingerprint_text(host_key);
    const std::string who = protocol::format_device_id(target_id_);
    // A person is there when the sessions screen runs in this process; a console run asks
    // nobody and keeps the password back.
    HWND screen = FindWindowW(platform::kSettingsWindowClass, nullptr);
    DWORD screen_process = 0;
    if (screen != nullptr) GetWindowThreadProcessId(screen, &screen_process);
    if (screen == nullptr || screen_process != GetCurrentProcessId()) {
        const std::string line =
            "First connection to " + who + " (device fingerprint " + fingerprint +
            "): the connection password is not sent to a device met for the first time. Check "
            "the fingerprint with the person there; the next connection sends it.";
        std::cout << line << "\n" << std::flush;
        log_line(LogLevel::Info, line);
        return NewHostProof::Withhold;
    }
    HWND owner = static_cast<HWND>(window_.viewer().window_handle());
    if (owner == nullptr) owner = screen;
    const std::wstring text =
        L"This is the first connection to device " + platform::to_wide(who) +
        L".\n\nIts device fingerprint is " + platform::to_wide(fingerprint) +
        L". Check it with the person at that device (it is shown under their Kelu ID).\n\n"
        L"Send your connection password to this device?";
    const int answer =
        MessageBoxW(owner, text.c_str(), kNewDeviceTitle,
                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 | MB_TOPMOST | MB_SETFOREGROUND);
    return answer == IDYES ? NewHostProof::Send : NewHostProof::Abort;
}

void ClientApp::on_sealed(const protocol::ParsedPacket& packet) {
    std::optional<secure::OpenedDatagram> opened;
    if (const auto channel = session_channel()) opened = channel->open_datagram(packet.datagram);
    if (!opened && pending_channel_) {
        // The keys of the handshake just finished: the host speaks with them only once it has
        // accepted, so anything that opens with them is as good as its Accepted.
        opened = pending_channel_->open_datagram(packet.datagram);
        if (!opened) return;
        const std::uint8_t inner = opened->inner_type;
        const protocol::Bytes payload(opened->payload.begin(), opened->payload.end());
        // The new keys' ticket, before the stream opens or reopens under them.
        if (inner == secure::kInnerTypeAccepted) {
            stream_ticket_ = ticket_of(payload);
            if (session_) session_->set_stream_ticket(stream_ticket_);
        }
        on_accepted(!session_);
        if (inner != secure::kInnerTypeAccepted) handle_message(inner, payload);
        return;
    }
    if (!opened) return;
    // A repeated Accepted (the host answered a repeated HelloFinish) changes nothing.
    if (opened->inner_type == secure::kInnerTypeAccepted) {
        if (const auto ticket = ticket_of(opened->payload); ticket && session_) {
            stream_ticket_ = ticket;
            session_->set_stream_ticket(ticket);
        }
        note_heard();
        return;
    }
    handle_message(opened->inner_type, opened->payload);
}

void ClientApp::on_accepted(bool first_time) {
    std::shared_ptr<secure::SecureChannel> keys = std::move(pending_channel_);
    const bool first_contact = first_contact_;
    forget_handshake();
    note_heard();
    if (first_contact) {
        first_contact_ = true;
        first_contact_until_ = Clock::now() + kFirstContactNotice;
        const std::string line = "First connection to " + protocol::format_device_id(target_id_) +
                                 ": its device fingerprint is " +
                                 secure::fingerprint_text(host_key_) + ".";
        std::cout << line << "\n" << std::flush;
        log_line(LogLevel::Info, line);
    }
    if (first_time) {
        // Encrypted hosts answer requests for lost chunks, whatever their flags say.
        begin_session(target_id_, host_flags_ | protocol::kHelloAckFlagChunkRepair,
                      std::move(keys));
    } else {
        session_->set_channel(std::move(keys));
        resync_session();
        update_title();
    }
}

bool ClientApp::allow_clear_host() {
    const bool pinned = config::read_pin(config::PinStore::KnownHosts, target_id_).state !=
                        config::PinLookup::State::None;
    const secure::OldPeerPolicy policy = secure::old_peer_policy(config::app_config().read(
        [](const config::AppConfig& c) { return config::stored(c.UnencryptedPeers); }));
    bool allowed = false;
    switch (secure::answer_old_host(policy, pinned)) {
        case secure::OldHostAnswer::Refuse:
        case secure::OldHostAnswer::RefusePinned:
            break;
        case secure::OldHostAnswer::Connect:
            allowed = true;
            break;
        case secure::OldHostAnswer::AskPerson:
            if (clear_host_allowed_) {
                allowed = true;
                break;
            }
            {
                const std::wstring text =
                    L"Device " + platform::to_wide(protocol::format_device_id(target_id_)) +
                    L" runs an older version of KeluDesk that does not encrypt its sessions.\n\n"
                    L"Anyone on the way can see its screen and everything you type, and nobody can "
                    L"check that it is the device you mean.\n\nConnect without encryption?";
                allowed = MessageBoxW(nullptr, text.c_str(), kUnencryptedTitle,
                                      MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_TOPMOST) ==
                          IDYES;
                clear_host_allowed_ = allowed;
            }
            break;
    }
    show_status(status_.unencrypted(!allowed));
    if (!allowed) {
        log_line(LogLevel::Warn, pinned ? "a device whose key is known answered without encryption "
                                          "\xE2\x80\x94 not connecting"
                                        : "not connecting to an unencrypted device");
        // The older host took its HelloAck as the start of a session: end it there.
        udp_channel_.send_message(static_cast<std::uint8_t>(MessageType::Bye),
                                  protocol::build_bye(protocol::kByeNormal, {}),
                                  protocol::kTrafficDefault, protocol::kChannelSession);
        reconnect_allowed_ = false;
    }
    return allowed;
}

void ClientApp::update_title() {
    if (!window_.is_open()) return;
    std::string title = "KeluDesk Viewer - " + protocol::format_device_id(session_id());
    if (session_) {
        title += clear_session() ? " - NOT encrypted" : " - encrypted";
        if (first_contact_)
            title += " - first connection, device fingerprint " + secure::fingerprint_text(host_key_);
        // Connected without a picture: the viewer says why.
        if (status_.state() == ConnectionState::NoPicture) title += " - " + status_.line();
        // The host's key could not be saved: this session cannot vouch for the next one.
        if (!clear_session() && config::read_pin(config::PinStore::KnownHosts, target_id_).state ==
                                    config::PinLookup::State::None)
            title += " - its key could not be saved";
    } else if (!status_.line().empty()) {
        title += " - " + status_.line();
    }
    window_.viewer().set_title(title);
}

}  // namespace kelu::client
