// The shared side of remote sessions: the device's socket, its announce to the relay and its
// pings, the handshakes, the session guard and the consent box, and the decision to accept or
// refuse. An accepted client gets a HostSession, which runs the session itself.
// Windows only; this header itself needs no <windows.h>.
#pragma once

#include "platform/windows_only.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/x25519.h"
#include "host/admission.h"
#include "host/consent_prompt_win.h"
#include "host/consent_text.h"
#include "host/host_session_win.h"
#include "host/pending_handshakes.h"
#include "host/session_guard.h"
#include "net/endpoint.h"
#include "net/udp_channel.h"
#include "protocol/bytes.h"
#include "protocol/packet.h"
#include "relay/relay_endpoint.h"
#include "relay/relay_nodes.h"
#include "secure/host_handshake.h"

namespace kelu::host {

class HostApp {
public:
    using ThreadLauncher = host::ThreadLauncher;

    // `nodes`: every node of a relay fleet (RelayHost's list), `relay` first; the host starts at
    // the node its ID hashes to and moves on when that node falls silent.
    HostApp(std::uint16_t listen_port, relay::RelayEndpoint relay,
            std::vector<relay::RelayEndpoint> nodes = {});
    ~HostApp();
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // Takes the UDP port, so that a caller can tell the person before it starts run() on
    // another thread; run() takes it itself when this was not called.
    [[nodiscard]] std::optional<net::BindFailure> open_port();
    // 0 after a normal end (session::host_stop_requested, or stop()), 1 when the UDP port
    // cannot be bound. Blocks the calling thread.
    int run();
    // Ends run() from another thread.
    void stop() { running_ = false; }

    std::string own_id() const;
    bool session_active() const { return session_active_.load(); }

    // Silence after which a session is released, without and with a relay (25 s and 90 s
    // unless changed; tests shorten them). Call before run().
    void set_heartbeat_limits(std::chrono::milliseconds without_relay,
                              std::chrono::milliseconds with_relay);
    // Starts the session threads; tests replace it to see a start fail. Call before run().
    void set_thread_launcher(ThreadLauncher launcher) { launcher_ = std::move(launcher); }
    // Grabs the screen for the sessions; tests replace it to see a capture fail. Call before
    // run().
    void set_screen_grabber(ScreenGrabber grabber) { grabber_ = std::move(grabber); }
    // Waits of the session guard (tests shorten them). Call before run().
    void set_guard_timings(const GuardTimings& timings) {
        guard_timings_ = timings;
        refusals_ = RefusalMemory(timings.refusal_memory);
        consent_pause_ = ConsentPause(timings);
        hello_rate_ = HelloRate(timings);
    }

private:
    using Clock = std::chrono::steady_clock;

    // --- datagrams and the Hello (host_app_win.cpp); older clients, the consent question and
    // its pause (host_consent_win.cpp) ---
    void handle_packet(const protocol::ParsedPacket& packet, const net::Endpoint& source);
    // A message that is not a handshake: the session's, or a Ping outside a session.
    // `trusted`: it comes from the session's client.
    void handle_session_message(std::uint8_t type, protocol::ByteView payload,
                                std::uint32_t sent_micros, bool trusted,
                                const net::Endpoint& source);
    void handle_hello(protocol::ByteView payload, const net::Endpoint& source);
    // An older client's Hello, after the guard let it through. `replaces`: a session whose
    // client fell silent runs; it ends only if this client gets in.
    void admit_clear_client(const std::string& client, protocol::ByteView proof,
                            const net::Endpoint& source, bool replaces);
    // The consent question, unless a pause after refusals holds (then the asker hears "busy").
    // `known`: the client showed a pinned key or the password, and may ask at any time.
    // False when the question was not asked.
    bool ask_if_not_paused(const ConsentRequest& request, const net::Endpoint& source,
                           const std::optional<SecureStart>& secure, bool known);
    // Logs the verdict's reason; refusals are answered here, the rest by the caller.
    void log_admission(const std::string& client, const AdmissionVerdict& verdict);
    // Opens the consent box and tells the asker that a person decides; false when no box could
    // be shown (that counts as No).
    bool ask_person(const ConsentRequest& request, const net::Endpoint& source,
                    const std::optional<SecureStart>& secure);
    // Looks for the consent box's answer (or its time-out) and acts on it; run thread only.
    void check_consent();
    GuardState guard_state(const net::Endpoint& source) const;

    // --- encrypted handshakes (host_handshake_win.cpp) ---
    // Answers a Hello with "KSE1" with the handshake's HelloAck; the decision follows the
    // client's HelloFinish. `resume`: the session's own client asks again.
    void begin_handshake(const std::string& client, protocol::ByteView payload,
                         const net::Endpoint& source, bool resume);
    // True when `payload` repeats a Hello being answered (answered again, same bytes).
    bool repeat_of_pending_hello(protocol::ByteView payload, const net::Endpoint& source);
    void handle_hello_finish(protocol::ByteView payload, const net::Endpoint& source);
    // Access list and its pins, password proof, consent: as for any session. A running
    // session ends or moves only here, after the new handshake has shown its key.
    void decide_secure_client(PendingHandshake& h, const net::Endpoint& source,
                              const SecureStart& start, bool has_proof, bool proof_ok);
    // Through a relay: the handshake's HelloAck again, flagged "accepted", right before the
    // first sealed datagram, so that the relay gives this client the session.
    void tell_relay_accepted(const std::string& client);
    // The client's key joins "KnownClients" when nothing is pinned for its ID yet.
    void pin_first_contact(const std::string& client, const crypto::Key& key);

    // --- sessions (host_app_win.cpp) ---
    // Starts the session of an accepted client. With `secure` the answer is a sealed Accepted
    // and everything after it is sealed.
    void accept_client(const std::string& client, const net::Endpoint& source,
                       const std::optional<SecureStart>& secure = std::nullopt);
    void resume_session(const net::Endpoint& source,
                        const std::optional<SecureStart>& secure = std::nullopt);
    void end_session(bool lock);
    // A refusal (busy, rejected) to the asker at `to`, naming the client it answers.
    void send_refusal(std::uint8_t reason, std::string_view text, const net::Endpoint& to,
                      const std::string& client);
    void send_announce();
    // The relay's UDP endpoint as datagrams arrive from it (its address resolved).
    void resolve_relay();
    bool from_lan_client(const net::Endpoint& source) const;
    void reply(std::uint8_t type, protocol::ByteView payload, const net::Endpoint& source);
    bool lan() const { return relay_.host.empty(); }
    // Silence after which the session is released (its client can still take it back until then).
    std::chrono::milliseconds heartbeat_limit() const {
        return lan() ? heartbeat_lan_ : heartbeat_relay_;
    }

    // Replaces the process-wide settings with what the registry holds. Without a settings key
    // the published record stays as it is.
    static void reload_settings();

    // A fleet's node went silent: announce at the next one at once; the session's stream follows.
    void move_to_next_node(Clock::time_point now);

    const std::uint16_t listen_port_;
    relay::RelayEndpoint relay_;  // the relay node of the moment; run thread only
    std::vector<relay::RelayEndpoint> configured_nodes_;
    relay::NodeRotation nodes_;       // run thread only
    Clock::time_point node_heard_{};  // the latest datagram from relay_; run thread only
    net::UdpChannel udp_channel_;
    bool port_open_ = false;  // set by open_port() before run() starts
    std::string own_id_;      // written only by the run thread; read by others under own_id_mutex_
    mutable std::mutex own_id_mutex_;

    std::atomic<bool> running_{true};
    // The session being served; created and destroyed on the run thread only.
    std::unique_ptr<HostSession> session_;
    std::atomic<bool> session_active_{false};  // session_ is set, for other threads
    ThreadLauncher launcher_;
    ScreenGrabber grabber_;
    net::Endpoint relay_source_;  // run thread only; empty: unresolved

    // The open consent box and whom it asks about; run thread only.
    ConsentPrompt prompt_;
    struct {
        std::string client_id;
        net::Endpoint source;
        Clock::time_point opened{};  // when the box was asked for, then when it appeared
        bool shown = false;
        std::optional<SecureStart> secure;  // an encrypted client's keys, kept for Yes
        bool replaces = false;              // a Yes ends the session whose client fell silent
    } pending_;
    // The encrypted handshakes being answered; run thread only.
    PendingHandshakes handshakes_;
    std::optional<crypto::KeyPair> device_key_;  // set in the constructor, then read only
    std::string device_fingerprint_;             // "3f2a 9c01 77de 0b54"
    // The fingerprint's first bytes in every announce, so a relay keeps the ID with this key.
    std::optional<protocol::AnnounceKey> announce_key_;
    GuardTimings guard_timings_;
    RefusalMemory refusals_;      // run thread only
    ConsentPause consent_pause_;  // run thread only
    HelloRate hello_rate_;        // run thread only
    log::LogThrottle hello_flood_log_;

    std::chrono::milliseconds heartbeat_lan_{25000};
    std::chrono::milliseconds heartbeat_relay_{90000};

    void* hidden_window_ = nullptr;  // HWND of the "KeluReachHost" window, run thread only
};

}  // namespace kelu::host
