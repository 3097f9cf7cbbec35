// HostApp: start-up, the receive loop and timers, the Hello and the decision, and the start
// and end of a session.
#include "host/host_app_win.h"
#include "host/host_output.h"

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "config/app_config.h"
#include "secure/handshake_text.h"
#include "secure/old_peers.h"
#include "secure/secure_wire.h"
#include "settings/device_key_win.h"
#include "settings/known_devices_win.h"
#include "settings/settings_store_win.h"
#include "settings/unattended_password_win.h"
#include "host/consent_prompt_win.h"
#include "net/socket_message_wait_win.h"
#include "platform/legacy_names.h"
#include "protocol/device_id.h"
#include "protocol/relay_contract.h"
#include "protocol/relay_fleet.h"
#include "protocol/messages.h"
#include "session/console_banner.h"
#include "session/session_flags.h"

namespace kelu::host {

using log::LogLevel;
using protocol::MessageType;

namespace {

constexpr auto kPingInterval = protocol::kPingPeriod;
constexpr auto kAnnounceInterval = std::chrono::milliseconds(3000);
// A fleet node answers every announce and the host pings every 2 s: this long without a word
// from its node (two announces unanswered) and the host moves to the next node.
constexpr auto kNodeSilence = std::chrono::milliseconds(7000);
// Longest sleep of the loop: the clipboard, Ping and announce timers are checked this often.
constexpr int kLoopWaitMs = 50;
// Without a socket event to wait on, the loop looks for a datagram this often.
constexpr int kPollMs = 10;
constexpr int kDatagramsPerPass = 64;

void minimize_own_windows() {
    HWND window = FindWindowW(platform::kSettingsWindowClass, nullptr);
    if (window == nullptr) window = GetConsoleWindow();
    if (window != nullptr) ShowWindow(window, SW_FORCEMINIMIZE);
}

void lock_after_session() {
    log_host(LogLevel::Info, "locking remote workstation after session end");
    if (!LockWorkStation()) {
        log_host(LogLevel::Warn,
                 "failed to lock remote workstation: " + std::to_string(GetLastError()));
    }
}

HWND create_hidden_window() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = platform::kHostWindowClass;
        RegisterClassW(&wc);
    });
    HWND window = CreateWindowExW(0, platform::kHostWindowClass, L"KeluDesk Host", 0, 0, 0, 0, 0,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) ShowWindow(window, SW_HIDE);
    return window;
}

}  // namespace

void HostApp::reload_settings() {
    config::AppConfig loaded;
    if (config::load_settings(loaded)) config::app_config().replace(std::move(loaded));
}

HostApp::HostApp(std::uint16_t listen_port, relay::RelayEndpoint relay,
                 std::vector<relay::RelayEndpoint> nodes)
    : listen_port_(listen_port),
      relay_(std::move(relay)),
      configured_nodes_(std::move(nodes)),
      udp_channel_(0, listen_port) {
    std::string id = protocol::normalize_device_id(
        config::app_config().read([](const config::AppConfig& c) { return c.KeluId; }));
    if (!protocol::is_valid_device_id(id)) {
        id = protocol::generate_device_id();
        const config::AppConfig saved = config::app_config().update([&](config::AppConfig& c) {
            c.KeluId = id;
            return c;
        });
        if (!config::save_settings(saved))
            log_host(LogLevel::Warn, "failed to save the new Kelu ID to the registry");
    }
    own_id_ = id;

    const config::DeviceKeyLoad key = config::load_or_create_device_key();
    if (key.key) {
        device_key_ = key.key;
        device_fingerprint_ = secure::fingerprint_text(key.key->public_key);
        if (const auto digest = secure::fingerprint(key.key->public_key)) {
            protocol::AnnounceKey prefix{};
            std::copy_n(digest->begin(), prefix.size(), prefix.begin());
            announce_key_ = prefix;
        }
    } else {
        log_host(LogLevel::Error,
                 std::string("no device key \xE2\x80\x94 encrypted sessions cannot be answered: ") +
                     std::string(config::device_key_error_text(key.error)));
    }
}

HostApp::~HostApp() {
    running_ = false;
    end_session(false);
}

std::string HostApp::own_id() const {
    std::lock_guard<std::mutex> lock(own_id_mutex_);
    return own_id_;
}

void HostApp::set_heartbeat_limits(std::chrono::milliseconds without_relay,
                                   std::chrono::milliseconds with_relay) {
    heartbeat_lan_ = without_relay;
    heartbeat_relay_ = with_relay;
}

std::optional<net::BindFailure> HostApp::open_port() {
    std::optional<net::BindFailure> failure =
        udp_channel_.bind_local_or_failure(net::PortSharing::Exclusive);
    if (failure) {
        log_host(LogLevel::Error,
                 "failed to bind UDP port " + std::to_string(listen_port_) + ": " + failure->cause);
    }
    port_open_ = !failure;
    return failure;
}

int HostApp::run() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
    hidden_window_ = create_hidden_window();

    const auto finish = [&] {
        if (hidden_window_ != nullptr) DestroyWindow(static_cast<HWND>(hidden_window_));
        hidden_window_ = nullptr;
        if (SUCCEEDED(com)) CoUninitialize();
    };

    if (!port_open_ && open_port()) {
        running_ = false;
        finish();
        return 1;
    }
    const bool has_relay = !relay_.host.empty();
    if (has_relay && !configured_nodes_.empty()) {
        // Every device orders a fleet alike; this host's share starts where its ID hashes to.
        nodes_ = relay::NodeRotation(
            relay::expand_relay_nodes(configured_nodes_,
                                      [](const std::string& name) {
                                          return net::resolve_all_ipv4({name, 0});
                                      }),
            own_id());
        if (nodes_.fleet()) relay_ = nodes_.current();
    }
    node_heard_ = Clock::now();
    if (has_relay) {
        udp_channel_.set_peer({relay_.host, relay_.udp_port});
        resolve_relay();
    }
    udp_channel_.set_handler(
        [this](const protocol::ParsedPacket& p, const net::Endpoint& s) { handle_packet(p, s); });

    if (log::log_enabled()) {
        session::HostBanner banner{own_id(), device_fingerprint_, listen_port_, std::nullopt};
        if (has_relay) banner.relay = {relay_.host, relay_.udp_port, relay_.video_port};
        std::fputs(session::host_banner(banner).c_str(), stdout);
        std::fflush(stdout);
    }

    auto ping_timer = Clock::now();
    auto announce_timer = Clock::now();
    send_announce();

    // The loop sleeps until a datagram or a message arrives; the time-out serves its timers.
    net::SocketMessageWait waiter;
    const bool waits_on_socket = waiter.watch(udp_channel_.socket_handle());
    while (running_ && !session::host_stop_requested) {
        if (waits_on_socket) {
            waiter.wait(kLoopWaitMs);
            udp_channel_.drain(kDatagramsPerPass);
        } else {
            udp_channel_.poll_one(kPollMs);
        }
        // Messages sent to the hidden window (broadcasts, an owned box) must not wait forever.
        pump_thread_messages();
        check_consent();
        const auto now = Clock::now();

        if (session_ &&
            HostSession::now_ms() - session_->last_heard_ms() > heartbeat_limit().count()) {
            log_host(LogLevel::Warn, "client heartbeat timed out \xE2\x80\x94 releasing session");
            end_session(true);
            send_announce();
            announce_timer = now;
            continue;
        }
        if (session_ && session_->stream_refused_too_often()) {
            log_host(LogLevel::Warn,
                     "relay stream frames kept failing to open \xE2\x80\x94 ending the session");
            end_session(true);
            send_announce();
            announce_timer = now;
            continue;
        }
        if (now - ping_timer > kPingInterval) {
            // On the LAN the ping goes to the session's client and is sealed like the rest of
            // the session; the relay's ping stays clear (it keeps this host's address known).
            if (!has_relay && session_)
                session_->send(type_of(MessageType::Ping), protocol::build_ping(),
                               protocol::kTrafficDefault, protocol::kChannelHostPing);
            else
                udp_channel_.send_message(type_of(MessageType::Ping), protocol::build_ping(),
                                          protocol::kTrafficDefault, protocol::kChannelHostPing);
            ping_timer = now;
        }
        if (nodes_.fleet() && now - node_heard_ > kNodeSilence) {
            move_to_next_node(now);
            announce_timer = now;
            continue;
        }
        if (now - announce_timer > kAnnounceInterval) {
            // A relay given by name may move to another address.
            if (has_relay) resolve_relay();
            send_announce();
            announce_timer = now;
        }
        if (session_) {
            session_->poll_clipboard();
            session_->poll_files();
        }
    }

    running_ = false;
    prompt_.dismiss();
    end_session(true);
    finish();
    return 0;
}

void HostApp::move_to_next_node(Clock::time_point now) {
    const std::string silent = relay_.host + ":" + std::to_string(relay_.udp_port);
    relay_ = nodes_.advance();
    const std::string next = relay_.host + ":" + std::to_string(relay_.udp_port);
    log_host(LogLevel::Warn, "relay node " + silent + " is silent â moving to " + next);
    if (log::log_enabled()) {
        std::fputs(("[host] relay node " + silent + " is silent; now at relay node " + next + "\n")
                       .c_str(),
                   stdout);
        std::fflush(stdout);
    }
    udp_channel_.set_peer({relay_.host, relay_.udp_port});
    resolve_relay();
    node_heard_ = now;
    send_announce();
    if (session_) session_->move_relay(relay_);
}

void HostApp::resolve_relay() {
    const net::Endpoint relay{relay_.host, relay_.udp_port};
    if (const auto address = net::resolve_ipv4(relay)) relay_source_ = {*address, relay_.udp_port};
}

bool HostApp::from_lan_client(const net::Endpoint& source) const {
    // With a relay, handle_packet has already checked that the datagram came from the relay,
    // which passes on the accepted client's datagrams only.
    if (!lan()) return true;
    return source == udp_channel_.peer();
}

void HostApp::reply(std::uint8_t type, protocol::ByteView payload, const net::Endpoint& source) {
    if (lan())
        udp_channel_.send_message_to(source, type, payload, protocol::kTrafficDefault,
                                     protocol::kChannelSession);
    else
        udp_channel_.send_message(type, payload, protocol::kTrafficDefault,
                                  protocol::kChannelSession);
}

void HostApp::handle_packet(const protocol::ParsedPacket& packet, const net::Endpoint& source) {
    // With a relay everything comes from the relay's own endpoint; a datagram from anywhere
    // else is a stranger's.
    if (!lan() && source != relay_source_) return;
    const std::uint8_t type = packet.header.type;
    if (!lan()) node_heard_ = Clock::now();
    // The node's answer to an announce says only that it is there.
    if (type == protocol::kTypeAnnounceAck) return;
    if (type == type_of(MessageType::Hello)) {
        handle_hello(packet.payload, source);
        return;
    }
    if (type == secure::kTypeHelloFinish) {
        handle_hello_finish(packet.payload, source);
        return;
    }
    // On the LAN the session's traffic comes from the accepted client only; anything else
    // from another address is dropped (a Ping outside a session is still answered).
    const bool trusted = session_ && from_lan_client(source);
    if (const auto channel = session_ ? session_->channel() : nullptr) {
        // An encrypted session hears only what opens with its keys: a clear message, or a
        // sealed one that does not open, is someone else's.
        if (type != secure::kTypeSealed || !trusted) return;
        const auto opened = channel->open_datagram(packet.datagram);
        if (!opened) return;
        handle_session_message(opened->inner_type, opened->payload, packet.header.timestamp_us,
                               true, source);
        return;
    }
    if (type == secure::kTypeSealed) return;
    handle_session_message(type, packet.payload, packet.header.timestamp_us, trusted, source);
}

void HostApp::handle_session_message(std::uint8_t type, protocol::ByteView payload,
                                     std::uint32_t sent_micros, bool trusted,
                                     const net::Endpoint& source) {
    if (!trusted) {
        // Outside a session anyone may ask whether this device is there.
        if (!session_ && type == type_of(MessageType::Ping))
            reply(type_of(MessageType::Pong), protocol::build_pong(), source);
        return;
    }
    if (session_->handle_message(type, payload, sent_micros) == HostSession::Heard::Bye) {
        log_host(LogLevel::Info, "client disconnected");
        end_session(true);
    }
}

GuardState HostApp::guard_state(const net::Endpoint& source) const {
    GuardState g;
    g.session_active = session_ != nullptr;
    g.prompt_open = prompt_.is_open();
    g.client_id = g.prompt_open ? pending_.client_id : session_ ? session_->client_id() : "";
    // Through a relay every datagram has the relay's address; the relay keeps clients apart.
    g.same_source = !lan() || source == (g.prompt_open ? pending_.source : udp_channel_.peer());
    g.silent = session_
                   ? std::chrono::milliseconds(HostSession::now_ms() - session_->last_heard_ms())
                   : guard_timings_.stale_session;
    g.threads_alive = session_ && session_->threads_alive();
    return g;
}

void HostApp::handle_hello(protocol::ByteView payload, const net::Endpoint& source) {
    const secure::HelloForm form = secure::hello_form(payload, MessageType::Hello);
    if (form == secure::HelloForm::Invalid) return;
    const bool encrypted = form == secure::HelloForm::Secure;
    const auto hello =
        protocol::read_hello(encrypted ? payload.first(protocol::kHelloSize) : payload);
    if (!hello) return;

    // Each address gets its share of Hellos before anything costs work here (the settings,
    // the key exchange); a relay shares out its senders' Hellos itself.
    if (lan() && !hello_rate_.take(source.address, Clock::now())) {
        if (const auto n = hello_flood_log_.next())
            log_host(LogLevel::Warn, "Hellos from " + source.address +
                                         " come too fast; not all are answered (#" +
                                         std::to_string(n) + ")");
        return;
    }

    reload_settings();
    {
        const std::string configured = protocol::normalize_device_id(
            config::app_config().read([](const config::AppConfig& c) { return c.KeluId; }));
        if (configured.size() == protocol::kDeviceIdDigits) {
            std::lock_guard<std::mutex> lock(own_id_mutex_);
            own_id_ = configured;
        }
    }
    const std::string me = own_id();
    const std::string& target = hello->target_id;
    const std::string& client = hello->client_id;

    if (!target.empty() && target != me) {
        log_host(LogLevel::Warn, "handshake rejected \xE2\x80\x94 session mismatch: host is " +
                                     display_id(me) + ", client requested " + display_id(target));
        return;
    }
    if (encrypted && repeat_of_pending_hello(payload, source)) return;

    // Nothing here ends a running session: only a decided handshake does.
    bool resume = false;
    bool replaces = false;
    switch (judge_hello(guard_state(source), client, guard_timings_)) {
        case HelloVerdict::Ignore:
            return;
        case HelloVerdict::Busy:
            log_host(LogLevel::Info, "rejecting handshake from " + display_id(client) +
                                         " \xE2\x80\x94 another client is being served");
            send_refusal(protocol::kByeBusy, protocol::kByeBusyText, source, client);
            return;
        case HelloVerdict::Reconnect:
            if (encrypted) {
                // The session's client proves its key again before anything resumes.
                resume = true;
                break;
            }
            // An encrypted session never resumes in clear text.
            if (session_->encrypted()) return;
            resume_session(source);
            return;
        case HelloVerdict::ReplaceStale:
            if (encrypted) {
                resume = session_->client_id() == client;
                break;
            }
            if (session_->encrypted() && session_->client_id() == client) return;
            replaces = true;
            break;
        case HelloVerdict::Fresh:
            break;
    }

    if (session::outbound_session_active || session::client_stop_requested) {
        log_host(LogLevel::Info, "rejecting handshake \xE2\x80\x94 outbound remote session active");
        send_refusal(protocol::kByeBusy, protocol::kByeBusyText, source, client);
        return;
    }
    if (client == me) {
        log_host(LogLevel::Warn, "rejecting self-connection handshake");
        return;
    }

    if (encrypted) {
        begin_handshake(client, payload, source, resume);
        return;
    }
    admit_clear_client(client, hello->proof, source, replaces);
}

void HostApp::resume_session(const net::Endpoint& source,
                             const std::optional<SecureStart>& secure) {
    if (lan()) udp_channel_.set_peer(source);
    session_->resume(secure);
}

void HostApp::accept_client(const std::string& client, const net::Endpoint& source,
                            const std::optional<SecureStart>& secure) {
    // The accepted client becomes the peer: from now on the session's traffic is its own.
    if (lan()) udp_channel_.set_peer(source);
    consent_pause_.accepted();
    SessionLinks links{udp_channel_, relay_, [this] { return own_id(); }, launcher_, grabber_};
    // The profile as it stands once the session is accepted governs the whole session.
    session_ = std::make_unique<HostSession>(
        std::move(links), client, config::session_rights(config::app_config().snapshot()), secure);
    session_->send_welcome();
    send_announce();
    session_active_ = true;

    minimize_own_windows();
    if (log::log_enabled()) {
        std::fputs(session::host_connected_line(client, secure.has_value()).c_str(), stdout);
        std::fflush(stdout);
    }

    if (!session_->start()) {
        log_host(LogLevel::Error, "failed to start session threads \xE2\x80\x94 ending session");
        end_session(false);
    }
}

void HostApp::end_session(bool lock) {
    const std::unique_ptr<HostSession> ending = std::move(session_);
    session_active_ = false;
    if (ending) ending->end();
    handshakes_.forget_decided();
    if (ending && lock && config::app_config().read([](const config::AppConfig& c) {
            return c.GlobalLockRemoteOnSessionEnd;
        })) {
        lock_after_session();
    }
}

void HostApp::send_refusal(std::uint8_t reason, std::string_view text, const net::Endpoint& to,
                           const std::string& client) {
    log_host(LogLevel::Warn, text);
    reply(type_of(MessageType::Bye), protocol::build_refusal(reason, text, client), to);
}

void HostApp::send_announce() {
    udp_channel_.send_message(type_of(MessageType::HostAnnounce),
                              protocol::build_host_announce(own_id(), announce_key_),
                              protocol::kTrafficDefault, protocol::kChannelSession);
}

}  // namespace kelu::host
