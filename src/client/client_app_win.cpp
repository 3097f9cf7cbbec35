// ClientApp: the socket and the loop with its timers, the Hello schedule, the datagrams sorted
// out by kind, and the session started, resynced and ended.
#include "client/client_app_win.h"
#include "files/remote_browser_win.h"
#include "files/transfers_window_win.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <windows.h>
#include <objbase.h>

#include "client/client_output.h"
#include "config/app_config.h"
#include "platform/version.h"
#include "protocol/device_id.h"
#include "protocol/messages.h"
#include "protocol/relay_fleet.h"
#include "secure/secure_wire.h"
#include "session/connection_status_board.h"
#include "session/console_banner.h"
#include "session/session_flags.h"
#include "settings/device_key_win.h"
#include "settings/recent_sessions_win.h"

namespace kelu::client {

using namespace std::chrono_literals;
using log::LogLevel;
using protocol::MessageType;

namespace {

constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
// Relay mode: the host pings every 2 s. When nothing has come from it for this long (the relay
// restarted and forgot this client, say), Hello is sent again so the relay binds the client anew
// and the host resumes the session; the resync of a second HelloAck restores the video stream.
constexpr auto kRelaySilenceBeforeHello = 8s;
constexpr auto kRelayHelloRepeat = 2500ms;
constexpr auto kByeGap = 80ms;
// How long the client repeats its HelloFinish before it starts the handshake again: a host
// that answers at once needs well under this; one whose user is asked has a box up for 30 s.
constexpr auto kFinishPatience = 6s;
constexpr auto kAskingPatience = 45s;
// The loop sleeps until its next timer or until something arrives; this only bounds a sleep.
constexpr int kLongestWaitMs = 1000;
constexpr int kDatagramsPerPass = 64;
// A fleet: the client asks another node once its node has said nothing for this long (nodes
// answer every Hello), and follows at most this many redirects without a host's answer.
constexpr auto kNodeSilence = 5s;
constexpr int kMostRedirects = 3;
}  // namespace

ClientApp::ClientApp(std::string host_address, std::uint16_t host_port, relay::RelayEndpoint relay,
                     std::string target_id, std::vector<relay::RelayEndpoint> nodes)
    : host_address_(std::move(host_address)),
      host_port_(host_port),
      relay_(std::move(relay)),
      configured_nodes_(std::move(nodes)),
      target_id_(protocol::normalize_device_id(target_id)),
      udp_channel_(1, 0),
      hello_schedule_(!relay_.host.empty()),
      status_(target_id_, relay_.host, host_address_ + ":" + std::to_string(host_port_)) {
    const config::DeviceKeyLoad key = config::load_or_create_device_key();
    if (key.key) {
        device_key_ = key.key;
    } else {
        log_line(LogLevel::Error,
                 "no device key: " + std::string(config::device_key_error_text(key.error)));
    }
}

ClientApp::~ClientApp() {
    running_.store(false);
    close_file_windows();
    session_.reset();
    connected_.store(false);
    for (std::thread& t : recorders_) {
        if (t.joinable()) t.join();
    }
    if (relay_probe_.joinable()) relay_probe_.join();
}

net::Endpoint ClientApp::session_peer() const {
    if (relay_mode()) return {relay_.host, relay_.udp_port};
    return {host_address_, host_port_};
}

std::string ClientApp::session_id() const {
    return session_host_id_.empty() ? target_id_ : session_host_id_;
}

ClientApp::RunOutcome ClientApp::run() {
    window_.bind_to_this_thread();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
    if (!udp_channel_.bind_local()) {
        const std::string cause =
            "the UDP socket could not be opened (" + net::wsa_error_text() + ")";
        log_line(LogLevel::Error, "failed to open UDP socket");
        if (SUCCEEDED(com)) CoUninitialize();
        return cause;
    }
    udp_channel_.set_handler(
        [this](const protocol::ParsedPacket& packet, const net::Endpoint& source) {
            handle_packet(packet, source);
        });

    if (relay_mode() && !configured_nodes_.empty()) {
        // The host most likely is at the node its ID hashes to: ask there first.
        nodes_ = relay::NodeRotation(
            relay::expand_relay_nodes(configured_nodes_,
                                      [](const std::string& name) {
                                          return net::resolve_all_ipv4({name, 0});
                                      }),
            target_id_);
        if (nodes_.fleet()) relay_ = nodes_.current();
    }
    home_relay_ = relay_;
    node_heard_ = Clock::now();

    session::ClientBanner banner;
    banner.version = platform::kVersion;
    if (relay_mode()) {
        banner.relay = session::BannerRelay{relay_.host, relay_.udp_port, relay_.video_port};
        banner.target_id = target_id_;
    } else {
        banner.host_address = host_address_;
        banner.host_port = host_port_;
    }
    print_progress(session::client_banner(banner));

    // Before the first Hello: a Hello that cannot be made says why, and that stays the word.
    show_status(status_.connecting(Clock::now()));
    send_hello();
    Clock::time_point now = Clock::now();
    hello_schedule_.started(now);
    start_relay_probe();
    Clock::time_point last_silence_hello = now;
    last_heard_ = now;

    // The loop sleeps until a datagram or a window message arrives, another thread wakes it,
    // or its next timer is due.
    const bool waits_on_socket = waiter_.watch(udp_channel_.socket_handle());
    while (running_.load()) {
        loop_turns_.fetch_add(1, std::memory_order_relaxed);
        const int timeout = next_wake(last_silence_hello).timeout_ms(Clock::now(), kLongestWaitMs);
        if (waits_on_socket) {
            waiter_.wait(timeout);
            udp_channel_.drain(kDatagramsPerPass);
        } else {
            // Without the socket's event: short polls, as other threads cannot wake this one.
            udp_channel_.poll_one(std::min(timeout, 5));
        }
        now = Clock::now();
        if (session_) {
            hello_schedule_.connected_round();
            if (relay_mode() && now - last_heard_ > kRelaySilenceBeforeHello &&
                now - last_silence_hello > kRelayHelloRepeat) {
                log_info("no word from the host through the relay — asking again");
                try_next_node(now);
                send_hello();
                last_silence_hello = now;
            }
            const ClientSession::Round round = session_->tick(now);
            if (round.stream_refused) {
                log_line(
                    LogLevel::Warn,
                    "relay stream frames kept failing to open \xE2\x80\x94 ending the session");
                end_session(true);
                continue;
            }
            if (first_contact_ && now >= first_contact_until_) {
                first_contact_ = false;
                update_title();
            }
            if (const auto& news = round.picture_news) {
                show_status(news->empty() ? status_.picture_restored()
                                          : status_.picture_failed(*news));
            }
            show_status(status_.pictures_shown(frames_presented()));
        } else {
            if (session_ended_) {
                session_ended_ = false;
                hello_schedule_.session_ended(now);
                show_status(status_.connecting(now));
            }
            take_relay_probe(now);
            show_status(status_.tick(now));
            if (reconnect_allowed_ && !session::client_stop_requested.load() &&
                hello_schedule_.due(now)) {
                try_next_node(now);
                send_hello();
                hello_schedule_.resent(now);
            }
        }

        window_.apply_pending_resize();
        const bool window_gone = window_.is_open() && !window_.pump();
        if (window_gone || stop_requested_.load()) {
            session::client_stop_requested.store(true);
            if (session_) {
                // Said twice, a little apart: one lost datagram does not leave the host waiting.
                session_->send_bye();
                std::this_thread::sleep_for(kByeGap);
            }
            end_session(false);
            window_.close();
            running_.store(false);
        } else if (session_ && !window_.is_open()) {
            window_.ensure(kDefaultWidth, kDefaultHeight);
        }

        if (!waits_on_socket) std::this_thread::sleep_for(1ms);
    }

    end_session(false);
    window_.close();
    if (!target_id_.empty()) config::set_recent_session_status(target_id_, false);
    for (std::thread& t : recorders_) {
        if (t.joinable()) t.join();
    }
    recorders_.clear();

    if (relay_probe_.joinable()) relay_probe_.join();
    session::publish_connection_status({});

    log_info("session ended");
    print_progress("[client] session ended\n");
    if (SUCCEEDED(com)) CoUninitialize();
    return {};
}

NextWake ClientApp::next_wake(Clock::time_point last_silence_hello) const {
    NextWake wake;
    if (session_) {
        session_->next_wake(wake);
        // The loop asks again once strictly past both the silence and the repeat pause.
        if (relay_mode())
            wake.at(std::max(last_heard_ + kRelaySilenceBeforeHello,
                             last_silence_hello + kRelayHelloRepeat) +
                    1ms);
        if (first_contact_) wake.at(first_contact_until_);
        return wake;
    }
    if (session_ended_) wake.at(Clock::time_point{});  // at once
    if (const auto silence = status_.next_tick()) wake.at(*silence);
    if (relay_mode() && status_.state() == ConnectionState::RelayUnreachable &&
        relay_probe_result_.load() < 0) {
        wake.at(next_relay_probe_);
    }
    if (reconnect_allowed_ && !session::client_stop_requested.load())
        wake.at(hello_schedule_.next_hello());
    return wake;
}

void ClientApp::send_hello() {
    const bool is_connected = session_ != nullptr;
    if (!is_connected && (session::client_stop_requested.load() || !reconnect_allowed_)) return;
    if (!is_connected) clear_view();
    const std::string own_id =
        config::app_config().read([](const config::AppConfig& c) { return c.KeluId; });
    const Clock::time_point now = Clock::now();
    const net::Endpoint peer = session_peer();
    udp_channel_.set_peer(peer);
    // Replies are accepted only from the address this Hello goes to, in the form the socket
    // reports senders (dotted IPv4).
    expected_source_ = {net::resolve_ipv4(peer).value_or(peer.address), peer.port};
    if (step_ == HandshakeStep::AwaitingAccepted && !finish_bytes_.empty()) {
        // The host has the handshake's last message or did not hear it: say it again.
        const bool gave_up = now - step_since_ > (host_asking_ ? kAskingPatience : kFinishPatience);
        if (!gave_up) {
            udp_channel_.send_message(secure::kTypeHelloFinish, finish_bytes_,
                                      protocol::kTrafficDefault, protocol::kChannelSession);
            return;
        }
        log_info("no answer to the handshake \xE2\x80\x94 starting again");
        forget_handshake();
    }
    const protocol::Bytes payload = secure_hello(own_id, now);
    if (payload.empty()) return;
    udp_channel_.send_message(static_cast<std::uint8_t>(MessageType::Hello), payload,
                              protocol::kTrafficDefault, protocol::kChannelSession);
    log_info("handshake sent for session " + protocol::format_device_id(target_id_));
}

void ClientApp::handle_packet(const protocol::ParsedPacket& packet, const net::Endpoint& source) {
    // Only the session's peer is listened to: anyone else reaching this port could otherwise
    // end the session, show a screen of their own or write to the user's clipboard.
    if (expected_source_.address.empty() || source.address != expected_source_.address ||
        source.port != expected_source_.port) {
        return;
    }
    // Anything from there says the relay or the device is reachable.
    show_status(status_.heard(Clock::now()));
    node_heard_ = Clock::now();
    const std::uint8_t type = packet.header.type;
    if (type == protocol::kTypeRelayRedirect) {
        on_redirect(packet.payload);
        return;
    }
    if (type == secure::kTypeSealed) {
        on_sealed(packet);
        return;
    }
    const bool encrypted = session_channel() != nullptr;
    switch (static_cast<MessageType>(type)) {
        case MessageType::HelloAck:
            on_hello_ack(packet.payload);
            return;
        case MessageType::HostAnnounce:
            on_host_announce(packet.payload);
            return;
        case MessageType::Bye:
            // A clear Bye cannot end an encrypted session: anyone could have sent it.
            if (!encrypted) on_bye(packet.payload);
            return;
        default:
            break;
    }
    // The rest of a session comes clear only from an older host that was let in.
    if (encrypted || !clear_session()) return;
    handle_message(type, packet.payload);
}

void ClientApp::on_redirect(protocol::ByteView payload) {
    if (!relay_mode()) return;
    const auto redirect = protocol::read_relay_redirect(payload);
    if (!redirect || protocol::normalize_device_id(redirect->host_id) != target_id_) return;
    // Nodes that keep sending the client on without an answer from the host: the next Hello
    // goes back to the fleet's own list.
    if (++redirects_in_row_ > kMostRedirects) return;
    relay::RelayEndpoint node;
    node.host = redirect->address;
    node.udp_port = redirect->udp_port;
    node.signaling_port = protocol::relay_signaling_port(node.udp_port);
    node.video_port = protocol::relay_video_port(node.udp_port);
    node.file_port = protocol::relay_file_port(node.udp_port);
    if (node == relay_) return;
    redirected_ = true;
    use_relay_node(node);
    const std::string text = node.host + ":" + std::to_string(node.udp_port);
    log_info("the relay sends this session to relay node " + text);
    if (session_)
        print_progress("[client] Connecting through relay node " + text + "\xE2\x80\xA6\n");
    else
        show_status(status_.through_node(text, Clock::now()));
    // The same Hello, at once, where the host is.
    send_hello();
}

void ClientApp::use_relay_node(const relay::RelayEndpoint& node) {
    relay_ = node;
    node_heard_ = Clock::now();
    udp_channel_.set_peer(session_peer());
    if (session_) session_->move_relay(relay_);
}

void ClientApp::try_next_node(Clock::time_point now) {
    if (now - node_heard_ < kNodeSilence) return;
    // The host has the handshake's last message and may be asking its person: stay.
    if (step_ == HandshakeStep::AwaitingAccepted) return;
    // A node it was sent to falls silent: back to its own node, which says where the host is
    // now. Its own node falls silent: any other node of the fleet will do.
    if (!redirected_ && !nodes_.fleet()) return;
    if (!redirected_) home_relay_ = nodes_.advance();
    const relay::RelayEndpoint next = home_relay_;
    log_info("relay node " + relay_.host + ":" + std::to_string(relay_.udp_port) +
             " is silent \xE2\x80\x94 asking relay node " + next.host + ":" +
             std::to_string(next.udp_port));
    redirected_ = false;
    redirects_in_row_ = 0;
    use_relay_node(next);
}

void ClientApp::note_heard() {
    last_heard_ = Clock::now();
    host_heard_ns_.store(last_heard_.time_since_epoch().count());
}

void ClientApp::handle_message(std::uint8_t type, protocol::ByteView payload) {
    // Only what the session's peer really sent counts as heard from it.
    note_heard();
    const auto message = static_cast<MessageType>(type);
    if (message == MessageType::Bye) {
        on_bye(payload);
    } else if (message == MessageType::CaptureFailed) {
        // The status line is the client's, whatever the session shows.
        if (const auto why = protocol::read_capture_failed(payload))
            show_status(status_.capture_failed(*why, frames_presented()));
    } else if (session_) {
        session_->handle_message(message, payload);
    }
}

void ClientApp::on_hello_ack(protocol::ByteView payload) {
    redirects_in_row_ = 0;
    switch (secure::hello_form(payload, MessageType::HelloAck)) {
        case secure::HelloForm::Invalid:
            return;
        case secure::HelloForm::Secure:
            on_secure_hello_ack(payload);
            return;
        case secure::HelloForm::Clear:
            break;
    }
    // An older host: its HelloAck is its acceptance.
    const auto ack = protocol::read_hello_ack(payload);
    if (!ack) return;
    const std::string host_id = protocol::normalize_device_id(ack->host_id);
    if (!target_id_.empty() && host_id != target_id_) return;
    // An encrypted session never carries on in clear text.
    if (session_channel() || pending_channel_) return;
    if (!session_) {
        if (!allow_clear_host()) return;
        last_heard_ = Clock::now();
        begin_session(host_id, ack->flags, nullptr);
        return;
    }
    if (!clear_session() || host_id != session_host_id_) return;
    resync_session();
}

void ClientApp::begin_session(const std::string& host_id, std::uint8_t host_flags,
                              std::shared_ptr<secure::SecureChannel> channel) {
    session_host_id_ = host_id;
    session_ = std::make_unique<ClientSession>(
        SessionLinks{udp_channel_, relay_, window_,
                     [this] { return Clock::time_point{Clock::duration(host_heard_ns_.load())}; },
                     [this] { waiter_.wake(); }},
        session_id(), std::move(channel), host_flags);
    session_->set_stream_ticket(stream_ticket_);
    if (session_->channel() && (host_flags_ & protocol::kHelloAckFlagFiles) != 0) {
        files::FileLinkPlace place;
        if (relay_mode()) {
            place.relay = net::Endpoint{relay_.host, relay_.file_port};
            place.relay_signaling_port = relay_.signaling_port;
            place.session_id = session_id();
        } else {
            place.lan_peer = {host_address_, host_port_};
            place.lan_port = host_port_;
        }
        session_->start_files(place);
    }
    connected_.store(true);
    recorders_.emplace_back([id = session_host_id_] { config::remember_recent_session(id); });
    if (!window_.is_open()) window_.ensure(kDefaultWidth, kDefaultHeight);
    session_->start();
    log_info("connected to " + protocol::format_device_id(session_host_id_));
    if (relay_mode()) udp_channel_.set_peer(session_peer());
    print_progress("[client] connected. kelu_id=" + protocol::format_device_id(session_host_id_) +
                   "\n");
    show_status(status_.connected(!clear_session()));
    update_title();
}

void ClientApp::resync_session() {
    // The host acknowledged again (it restarted its side).
    session_->resync();
    if (relay_mode()) udp_channel_.set_peer(session_peer());
    log_info("session resync from host ack");
}

void ClientApp::on_host_announce(protocol::ByteView payload) {
    const auto announce = protocol::read_host_announce(payload);
    if (!announce) return;
    const std::string host_id = protocol::normalize_device_id(announce->host_id);
    if (session_ && host_id == session_host_id_) return;
    if (!target_id_.empty() && host_id != target_id_) return;
    if (!session_) {
        print_progress("[client] discovered host " + protocol::format_device_id(host_id) + "\n");
    }
}

void ClientApp::on_bye(protocol::ByteView payload) {
    const protocol::Bye bye = protocol::read_bye(payload);
    if (session_) {
        // The relay's notice answers a Hello sent while the host was silent (a relay that just
        // restarted has not heard the host's next announce yet): it says nothing about the
        // session, which goes on.
        if (bye.reason == protocol::kByeNotOnline) return;
        end_session(true);
        return;
    }
    show_status(status_.bye_before_session(bye.reason));
    if (bye.reason == protocol::kByeAsking) {
        host_asking_ = true;
    } else if (bye.reason == protocol::kByeRejected || bye.reason == protocol::kByeBusy) {
        // That handshake is over; the next try starts a new one.
        forget_handshake();
    }
    if (bye.reason == protocol::kByeRejected) {
        log_line(LogLevel::Warn, "connection denied by remote host");
    } else {
        log_info("connection closed by remote host \xE2\x80\x94 will retry");
    }
}

void ClientApp::end_session(bool rearm) {
    const bool was_active = session_ != nullptr;
    if (session_) {
        close_file_windows();
        session_->end(true);
        session_.reset();
    }
    connected_.store(false);
    // Nothing of this session's keys outlives it.
    forget_handshake();
    first_contact_ = false;
    reconnect_allowed_ = rearm;
    if (rearm && was_active) {
        session_ended_ = true;
        log_info("session ended \xE2\x80\x94 ready to reconnect");
    }
}

void ClientApp::clear_view() {
    window_.clear_picture();
    window_.reset_count();
}

}  // namespace kelu::client
