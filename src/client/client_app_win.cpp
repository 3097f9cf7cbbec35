#include "client/client_app_win.h"

#include <chrono>
#include <iostream>
#include <utility>

#include <windows.h>
#include <objbase.h>

#include "media/jpeg_decode.h"
#include "media/jpeg_decode_win.h"
#include "net/reach.h"
#include "client/stream_frame.h"
#include "clipboard/text_hash.h"
#include "clipboard/clipboard_win.h"
#include "config/app_config.h"
#include "secure/secure_wire.h"
#include "settings/device_key_win.h"
#include "settings/recent_sessions_win.h"
#include "settings/unattended_password_win.h"
#include "log/log.h"
#include "net/socket_message_wait_win.h"
#include "platform/wide_text_win.h"
#include "platform/version.h"
#include "protocol/device_id.h"
#include "protocol/messages.h"
#include "session/connection_status_board.h"
#include "session/console_banner.h"
#include "session/session_flags.h"

namespace kelu::client {

using namespace std::chrono_literals;
using log::LogLevel;
using protocol::MessageType;

namespace {

constexpr const char* kComponent = "client";
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
constexpr auto kPingInterval = 2s;
// Relay mode: the host pings every 2 s. When nothing has come from it for this long (the relay
// restarted and forgot this client, say), Hello is sent again so the relay binds the client anew
// and the host resumes the session; the resync of a second HelloAck restores the video stream.
constexpr auto kRelaySilenceBeforeHello = 8s;
constexpr auto kRelayHelloRepeat = 2500ms;
constexpr auto kVideoRetryInterval = 12s;
constexpr auto kByeGap = 80ms;
// How long the client repeats its HelloFinish before it starts the handshake again: a host
// that answers at once needs well under this; one whose user is asked has a box up for 30 s.
constexpr auto kFinishPatience = 6s;
constexpr auto kAskingPatience = 45s;
// Longest sleep of the window thread during a session (its timers need no finer steps).
constexpr int kConnectedWaitMs = 10;
constexpr int kDatagramsPerPass = 64;
// The relay probe: how long a connection to its signaling port may take, and how often it is
// tried again while the relay cannot be reached.
constexpr int kRelayProbeMs = 3000;
constexpr auto kRelayProbeInterval = 10s;

std::int64_t steady_ns(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void log_info(const std::string& text) { log::log_message(LogLevel::Info, kComponent, text); }

// Console progress lines appear only while logging is on.
void print(const std::string& text) {
    if (log::log_enabled()) std::cout << text << std::flush;
}

std::uint32_t pack_size(std::uint32_t width, std::uint32_t height) {
    return (width & 0xFFFF) << 16 | (height & 0xFFFF);
}

}  // namespace

ClientApp::ClientApp(std::string host_address, std::uint16_t host_port, relay::RelayEndpoint relay,
                     std::string target_id)
    : host_address_(std::move(host_address)),
      host_port_(host_port),
      relay_(std::move(relay)),
      target_id_(protocol::normalize_device_id(target_id)),
      udp_channel_(1, 0),
      assembler_(media::decode_jpeg),
      hello_schedule_(!relay_.host.empty()),
      status_(target_id_, relay_.host, host_address_ + ":" + std::to_string(host_port_)) {
    const config::DeviceKeyLoad key = config::load_or_create_device_key();
    if (key.key) {
        device_key_ = key.key;
    } else {
        log::log_message(LogLevel::Error, kComponent,
                         "no device key: " + std::string(config::device_key_error_text(key.error)));
    }
}

ClientApp::~ClientApp() {
    connected_.store(false);
    running_.store(false);
    video_receiver_.join();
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
    client_thread_ = std::this_thread::get_id();
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
    if (!udp_channel_.bind_local()) {
        const std::string cause =
            "the UDP socket could not be opened (" + net::wsa_error_text() + ")";
        log::log_message(LogLevel::Error, kComponent, "failed to open UDP socket");
        if (SUCCEEDED(com)) CoUninitialize();
        return cause;
    }
    udp_channel_.set_handler(
        [this](const protocol::ParsedPacket& packet, const net::Endpoint& source) {
            handle_packet(packet, source);
        });

    session::ClientBanner banner;
    banner.version = platform::kVersion;
    if (relay_mode()) {
        banner.relay = session::BannerRelay{relay_.host, relay_.udp_port, relay_.video_port};
        banner.target_id = target_id_;
    } else {
        banner.host_address = host_address_;
        banner.host_port = host_port_;
    }
    print(session::client_banner(banner));

    send_hello();
    Clock::time_point now = Clock::now();
    hello_schedule_.started(now);
    show_status(status_.connecting(now));
    start_relay_probe();
    Clock::time_point last_ping = now;
    Clock::time_point last_silence_hello = now;
    last_heard_ = now;

    // The loop sleeps until a datagram or a window message arrives, or its next timer.
    net::SocketMessageWait waiter;
    const bool waits_on_socket = waiter.watch(udp_channel_.socket_handle());
    while (running_.load()) {
        if (waits_on_socket) {
            waiter.wait(connected_.load() ? kConnectedWaitMs : 5);
            udp_channel_.drain(kDatagramsPerPass);
        } else {
            udp_channel_.poll_one(connected_.load() ? 0 : 5);
        }
        assembler_.drop_if_stale();
        now = Clock::now();
        request_lost_chunks(now);
        if (connected_.load()) {
            if (now - last_ping > kPingInterval) {
                send_session(MessageType::Ping, protocol::build_ping());
                last_ping = now;
            }
            hello_schedule_.connected_round();
            if (relay_mode() && now - last_heard_ > kRelaySilenceBeforeHello &&
                now - last_silence_hello > kRelayHelloRepeat) {
                log_info("no word from the host through the relay — asking again");
                send_hello();
                last_silence_hello = now;
            }
            if (tcp_stream_.refused_too_often()) {
                log::log_message(LogLevel::Warn, kComponent,
                                 "relay stream frames kept failing to open \xE2\x80\x94 ending the session");
                end_session(true);
                continue;
            }
            if (first_contact_ && now >= first_contact_until_) {
                first_contact_ = false;
                update_title();
            }
            // Relay mode: while nothing has been shown, ask for a picture again now and then.
            if (relay_mode() && connect_time_ != 0 && frames_presented_.load() == 0 &&
                !video_receiver_.active() &&
                steady_ns(now) - connect_time_ >
                    std::chrono::duration_cast<std::chrono::nanoseconds>(kVideoRetryInterval)
                        .count()) {
                send_stream_settings();
                connect_time_ = steady_ns(now);
            }
            if (const auto failure = video_receiver_.take_news()) {
                show_status(failure->empty() ? status_.picture_restored()
                                             : status_.picture_failed(*failure));
            }
            show_status(status_.pictures_shown(frames_presented_.load()));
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
                send_hello();
                hello_schedule_.resent(now);
            }
        }

        apply_pending_resize();
        const bool window_gone = window_open_.load() && !viewer_.pump_messages();
        if (window_gone || stop_requested_.load()) {
            session::client_stop_requested.store(true);
            if (connected_.load()) {
                send_bye();
                std::this_thread::sleep_for(kByeGap);
            }
            end_session(false);
            window_open_.store(false);
            viewer_.destroy_window();
            running_.store(false);
        } else if (connected_.load() && !window_open_.load()) {
            ensure_window(kDefaultWidth, kDefaultHeight);
        }

        if (!waits_on_socket) std::this_thread::sleep_for(1ms);
    }

    if (connected_.load()) send_bye();
    end_session(false);
    viewer_.destroy_window();
    if (!target_id_.empty()) config::set_recent_session_status(target_id_, false);
    for (std::thread& t : recorders_) {
        if (t.joinable()) t.join();
    }
    recorders_.clear();

    if (relay_probe_.joinable()) relay_probe_.join();
    session::publish_connection_status({});

    log_info("session ended");
    print("[client] session ended\n");
    if (SUCCEEDED(com)) CoUninitialize();
    return {};
}

void ClientApp::send_hello() {
    const bool is_connected = connected_.load();
    if (!is_connected && (session::client_stop_requested.load() || !reconnect_allowed_)) return;
    if (!is_connected) reset_video_state(true);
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
    const std::uint8_t type = packet.header.type;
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
    if (encrypted || !clear_session_ || !connected_.load()) return;
    handle_message(type, packet.payload);
}

void ClientApp::handle_message(std::uint8_t type, protocol::ByteView payload) {
    // Only what the session's peer really sent counts as heard from it.
    last_heard_ = Clock::now();
    host_heard_ns_.store(last_heard_.time_since_epoch().count());
    switch (static_cast<MessageType>(type)) {
        case MessageType::VideoChunk:
            on_video_chunk(payload);
            break;
        case MessageType::Ping:
            if (connected_.load()) send_session(MessageType::Pong, protocol::build_pong());
            break;
        case MessageType::ClipboardText:
            on_clipboard(payload);
            break;
        case MessageType::CaptureFailed:
            if (const auto why = protocol::read_capture_failed(payload))
                show_status(status_.capture_failed(*why, frames_presented_.load()));
            break;
        case MessageType::Bye:
            on_bye(payload);
            break;
        default:
            break;
    }
}

bool ClientApp::send_session(MessageType type, protocol::ByteView payload,
                             std::uint16_t traffic_class) {
    const auto t = static_cast<std::uint8_t>(type);
    const auto sealing = session_channel();
    if (!sealing) {
        if (!clear_session_) return false;  // nothing goes out clear in an encrypted session
        return udp_channel_.send_message(t, payload, traffic_class, protocol::kChannelSession);
    }
    return secure::send_sealed_message(udp_channel_, *sealing, t, payload, traffic_class,
                                       protocol::kChannelSession);
}

void ClientApp::on_hello_ack(protocol::ByteView payload) {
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
    if (!connected_.load()) {
        if (!allow_clear_host()) return;
        clear_session_ = true;
        last_heard_ = Clock::now();
        begin_session(host_id, ack->repairs_chunks());
        return;
    }
    if (!clear_session_ || host_id != session_host_id_) return;
    resync_session();
}

void ClientApp::begin_session(const std::string& host_id, bool repairs_chunks) {
    // Lost chunks of LAN frames are asked for only from a host that says it answers.
    assembler_.set_repair(repairs_chunks && !relay_mode());
    connected_.store(true);
    session_host_id_ = host_id;
    connect_time_ = steady_ns(Clock::now());
    reset_video_state(true);
    input_.forget_position();
    recorders_.emplace_back([id = session_host_id_] { config::remember_recent_session(id); });
    if (!window_open_.load()) ensure_window(kDefaultWidth, kDefaultHeight);
    // Through a relay the picture comes on the relay stream, which the receiver opens at once.
    if (relay_mode()) video_receiver_.start();
    send_stream_settings();
    log_info("connected to " + protocol::format_device_id(session_host_id_));
    if (relay_mode()) udp_channel_.set_peer(session_peer());
    print("[client] connected. kelu_id=" + protocol::format_device_id(session_host_id_) + "\n");
    show_status(status_.connected(!clear_session_));
    update_title();
}

void ClientApp::resync_session() {
    // The host acknowledged again (it restarted its side): rebuild the video path but keep
    // the picture on screen until new frames arrive.
    reset_video_state(false);
    if (relay_mode()) {
        video_receiver_.start();
        video_receiver_.reconnect_now();
    }
    send_stream_settings();
    if (relay_mode()) udp_channel_.set_peer(session_peer());
    log_info("session resync from host ack");
}

void ClientApp::on_host_announce(protocol::ByteView payload) {
    const auto announce = protocol::read_host_announce(payload);
    if (!announce) return;
    const std::string host_id = protocol::normalize_device_id(announce->host_id);
    if (connected_.load() && host_id == session_host_id_) return;
    if (!target_id_.empty() && host_id != target_id_) return;
    if (!connected_.load()) {
        print("[client] discovered host " + protocol::format_device_id(host_id) + "\n");
    }
}

void ClientApp::on_clipboard(protocol::ByteView payload) {
    if (!connected_.load()) return;
    const auto decoded = protocol::read_clipboard_message(payload);
    if (!decoded) return;
    const std::uint64_t hash = clipboard::text_hash(decoded->text);
    if (hash == last_clipboard_hash_) return;
    if (clipboard::write_clipboard_text(decoded->text)) last_clipboard_hash_ = hash;
}

void ClientApp::on_bye(protocol::ByteView payload) {
    const protocol::Bye bye = protocol::read_bye(payload);
    if (connected_.load()) {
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
        log::log_message(LogLevel::Warn, kComponent, "connection denied by remote host");
    } else {
        log_info("connection closed by remote host \xE2\x80\x94 will retry");
    }
}

bool ClientApp::send_bye() {
    return send_session(MessageType::Bye, protocol::build_bye(protocol::kByeNormal, {}));
}

void ClientApp::end_session(bool rearm) {
    const bool was_active = connected_.load() || video_receiver_.started();
    if (connected_.load()) send_bye();
    connected_.store(false);
    input_.release_all_keys();
    last_clipboard_hash_ = 0;
    input_.forget_position();
    reset_video_state(true);
    video_receiver_.join();
    // Nothing of this session's keys outlives it.
    set_session_channel(nullptr);
    forget_handshake();
    clear_session_ = false;
    first_contact_ = false;
    reconnect_allowed_ = rearm;
    if (rearm && was_active) {
        session_ended_ = true;
        log_info("session ended \xE2\x80\x94 ready to reconnect");
    }
}

void ClientApp::reset_video_state(bool clear_view) {
    assembler_.reset();
    tcp_stream_.close();
    udp_frames_decoded_.store(0);
    video_receiver_.forget();
    frames_presented_.store(0);
    udp_packets_.store(0);
    forget_stream_picture();
    if (clear_view) viewer_.clear_picture();
}

void ClientApp::send_stream_settings() {
    if (!connected_.load()) return;
    protocol::StreamSettingsRequest request =
        config::app_config().read([](const config::AppConfig& c) {
            protocol::StreamSettingsRequest r;
            r.quality_preset = config::stored(c.QualityPreset);
            r.adaptive_fps = c.AdaptiveFps;
            r.auto_resolution = c.AutoAdaptResolution;
            r.max_width = static_cast<int>(c.MaxWidth);
            r.jpeg_quality = c.JpegQuality;
            return r;
        });
    request.viewer_width = viewer_.client_width();
    send_session(MessageType::StreamSettings,
                         protocol::build_stream_settings(request));
}

void ClientApp::forget_stream_picture() {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    frame_ = DecodedFrame{};
    frame_dirty_ = false;
}

void ClientApp::on_stream_opened(bool again) {
    forget_stream_picture();  // a region of the new stream never lands on the old picture
    send_stream_settings();
    const std::string text =
        std::string(again ? "TCP stream reconnected :" : "TCP stream connected :") +
        std::to_string(relay_.video_port) + " (video+input)";
    print("[client] " + text + "\n");
    log_info(text);
}

// --- input ------------------------------------------------------------------------------------

void ClientApp::on_mouse(int x, int y, int button, bool down, int wheel) {
    if (!connected_.load()) return;
    RemotePoint at;
    if (const auto mapped = viewer_.map_to_remote(x, y)) {
        at = {mapped->first, mapped->second};
    } else {
        const auto [picture_width, picture_height] = viewer_.picture_size();
        at = scale_by_client_area(x, y, viewer_.client_width(), viewer_.client_height(),
                                  picture_width, picture_height);
    }
    input_.mouse(at, button, down, wheel);
}

void ClientApp::paste_clipboard_to_remote() {
    if (!connected_.load() || clipboard::clipboard_has_files()) return;
    // Empty for an empty text or one past the message's limit: nothing is sent.
    const protocol::Bytes message =
        protocol::build_clipboard_message(clipboard::read_clipboard_text(), true);
    if (message.empty()) return;
    send_session(MessageType::ClipboardText, message);
}

void ClientApp::on_viewer_action(render::ViewerAction action) {
    switch (action) {
        case render::ViewerAction::CtrlAltDel:
            input_.send(protocol::build_secure_attention());
            print("[client] sent Ctrl+Alt+Del to remote\n");
            break;
        case render::ViewerAction::LockRemote:
            input_.send(protocol::build_lock());
            print("[client] sent lock workstation to remote\n");
            break;
        case render::ViewerAction::TakeScreenshot: {
            const std::string folder = config::app_config().read(
                [](const config::AppConfig& c) { return c.ScreenshotPath; });
            std::string path;
            if (!viewer_.save_screenshot(folder, &path)) {
                print("[client] screenshot failed\n");
                break;
            }
            print("[client] screenshot saved: " + path + "\n");
            // The note waits for the user on a thread of its own, so the session (pings,
            // video, input) carries on meanwhile. It owns copies of its texts only.
            std::thread([text = platform::to_wide(path)] {
                MessageBoxW(nullptr, text.c_str(), L"KeluDesk - Screenshot saved",
                            MB_OK | MB_ICONINFORMATION);
            }).detach();
            break;
        }
        default:
            break;
    }
}

void ClientApp::ensure_window(int width, int height) {
    const bool on_client_thread = std::this_thread::get_id() == client_thread_;
    if (window_open_.load()) {
        const std::uint32_t size =
            pack_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
        if (on_client_thread) {
            if (size != last_resize_) {
                last_resize_ = size;
                viewer_.resize_to_remote(width, height);
            }
        } else {
            pending_resize_.store(size);
        }
        return;
    }
    // The window belongs to the thread that pumps it; the client loop opens it on its next
    // round when the video thread got here first.
    if (!on_client_thread) return;
    const bool opened = viewer_.create_window("KeluDesk Viewer", width, height);
    window_open_.store(opened);
    if (!opened) return;
    update_title();
    last_resize_ = pack_size(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    viewer_.set_mouse_callback([this](int x, int y, int button, bool down, int wheel) {
        on_mouse(x, y, button, down, wheel);
    });
    viewer_.set_key_callback(
        [this](unsigned short code, unsigned short scan, bool down, bool extended, bool unicode) {
            input_.key(code, scan, down, extended, unicode);
        });
    viewer_.set_release_keys_callback([this] { input_.release_all_keys(); });
    viewer_.set_paste_callback([this] { paste_clipboard_to_remote(); });
    viewer_.set_action_callback([this](render::ViewerAction action) { on_viewer_action(action); });
    const std::string size_text = std::to_string(width) + "x" + std::to_string(height);
    print("[client] viewer window opened " + size_text + "\n");
    log_info("viewer window opened " + size_text);
}

void ClientApp::apply_pending_resize() {
    const std::uint32_t size = pending_resize_.exchange(0);
    if (size == 0 || !window_open_.load()) return;
    ensure_window(static_cast<int>(size >> 16), static_cast<int>(size & 0xFFFF));
}

// --- status -----------------------------------------------------------------------------------

void ClientApp::show_status(const std::optional<std::string>& line) {
    if (!line) return;
    // The program's own output, not a log line: printed whether logging is on or off.
    std::cout << *line << "\n" << std::flush;
    log_info(*line);
    session::publish_connection_status(*line);
    // The viewer, once open, says it in its title too.
    if (window_open_.load() && std::this_thread::get_id() == client_thread_) update_title();
}

void ClientApp::start_relay_probe() {
    if (!relay_mode() || relay_probe_result_.load() >= 0) return;
    if (relay_probe_.joinable()) relay_probe_.join();  // the last one has reported
    next_relay_probe_ = Clock::now() + kRelayProbeInterval;
    const net::Endpoint signaling{relay_.host, relay_.signaling_port};
    relay_probe_ = std::thread([this, signaling] {
        relay_probe_result_.store(static_cast<int>(net::reach_tcp(signaling, kRelayProbeMs)));
    });
}

void ClientApp::take_relay_probe(Clock::time_point now) {
    const int result = relay_probe_result_.exchange(-1);
    if (result >= 0) show_status(status_.relay_probed(static_cast<net::Reach>(result), now));
    // While the relay is out of reach, look again now and then so the line follows it.
    if (status_.state() == ConnectionState::RelayUnreachable && now >= next_relay_probe_ &&
        relay_probe_result_.load() < 0) {
        start_relay_probe();
    }
}

// --- video ------------------------------------------------------------------------------------

void ClientApp::present(const DecodedFrame& frame) {
    viewer_.present(frame);
    frames_presented_.fetch_add(1);
}

void ClientApp::on_video_chunk(protocol::ByteView payload) {
    if (relay_mode()) return;  // the picture comes on the relay stream
    const std::uint32_t packets = udp_packets_.fetch_add(1) + 1;
    if (packets == 1) {
        log_info("UDP video packets received");
    } else if (udp_frames_decoded_.load() == 0 && packets % 200 == 0) {
        log::log_message(LogLevel::Warn, kComponent,
                         "UDP video packets received but no complete frames yet");
    }
    std::uint16_t width = 0, height = 0;
    if (!assembler_.add_chunk_jpeg(payload, lan_jpeg_, width, height)) return;
    lan_decoder_.submit(lan_jpeg_, width, height);  // decoded and presented on its own thread
}

void ClientApp::present_lan_picture(DecodedFrame& picture) {
    ensure_window(static_cast<int>(picture.width), static_cast<int>(picture.height));
    viewer_.present_swap(picture);  // no copy: the decoder gets the previous buffer back
    frames_presented_.fetch_add(1);
    if (udp_frames_decoded_.fetch_add(1) + 1 == 1) log_info("UDP video frame decoded");
}

FrameDecoder::ThreadHooks ClientApp::com_thread_hooks() {
    // The decoder uses the imaging component, which needs COM on its thread.
    static thread_local bool com_started = false;
    return {[] { com_started = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)); },
            [] {
                if (com_started) CoUninitialize();
            }};
}

void ClientApp::request_lost_chunks(Clock::time_point now) {
    std::uint8_t frame = 0;
    if (!connected_.load() || relay_mode() ||
        !assembler_.take_repair_request(now, frame, lost_chunks_, protocol::kMaxRequestedChunks)) {
        return;
    }
    send_session(MessageType::ChunkRequest,
                         protocol::build_chunk_request(frame, lost_chunks_));
}

void ClientApp::note_first_frame() {
    print("[client] frames=1\n");
    log_info("frames=1");
}

void ClientApp::present_stream_frame(const net::RelayFrame& message) {
    if (!message.region) {
        // The picture's own header must announce the size the frame says it has, before any
        // buffer is made for it.
        if (!media::jpeg_matches_announced_size(message.data, message.width, message.height) ||
            !media::decode_jpeg(message.data, stream_decode_) ||
            stream_decode_.width != message.width || stream_decode_.height != message.height) {
            return;
        }
        ensure_window(static_cast<int>(stream_decode_.width),
                      static_cast<int>(stream_decode_.height));
        std::lock_guard<std::mutex> lock(frame_mutex_);
        std::swap(frame_, stream_decode_);
        frame_dirty_ = true;
        present(frame_);
        return;
    }
    // The sizes come from the peer: a region goes only into the picture a full frame made, and
    // is decoded only when its own header says the size the frame announced.
    if (!plausible_screen_size(message.width, message.height) ||
        !media::jpeg_matches_announced_size(message.data, message.region_width,
                                            message.region_height) ||
        !media::decode_jpeg(message.data, stream_decode_) ||
        stream_decode_.width != message.region_width ||
        stream_decode_.height != message.region_height) {
        return;
    }
    std::lock_guard<std::mutex> lock(frame_mutex_);
    if (!paste_region(frame_, stream_decode_, message.x, message.y, message.width,
                      message.height)) {
        return;
    }
    frame_dirty_ = true;
    ensure_window(message.width, message.height);
    present(frame_);
}

}  // namespace kelu::client
