/*
 * Runs a relay as a child process and provides the sockets, datagrams and frames that tests push
 * through it. start() launches the child with its output on a pipe, a reader thread gathers that
 * output into a mutex-guarded string, and the same string tells start() and wait_for_output() what
 * the relay has reported. The peers own one descriptor each and put poll() with a deadline in
 * front of blocking steps. The order for a stream is start(), then handshake(), then
 * open_stream(), which uses a second connection to register the first. The helpers at the end send
 * on one peer and compare what the other receives.
 */
#include "relay_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <random>

#include "protocol/device_id.h"
#include "protocol/packet.h"
#include "platform/monotonic.h"

#ifndef KELU_RELAY_BINARY
#error "KELU_RELAY_BINARY must name the kelu-relay executable"
#endif

namespace kelu::relay_test {
namespace {

using Clock = std::chrono::steady_clock;

// Port 0 leaves the choice of port to the kernel at bind(), which is how the peers get theirs.
sockaddr_in loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// Probes by binding and closing again, so the answer holds only for that moment. Another process
// may take the port before the relay binds it, which is why start() retries.
bool can_bind(int type, std::uint16_t port) {
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return false;
    const sockaddr_in a = loopback(port);
    const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Clamped at 0 because poll() takes a negative timeout as "wait forever". Past the deadline,
// poll() then makes one check without blocking.
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Also true when poll() reports a hangup or an error, not just the requested event. Callers learn
// which it was from the recv() or send() that follows.
bool wait_fd(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

}  // namespace

// --- RelayProcess ------------------------------------------------------------------------------

RelayProcess::~RelayProcess() { stop(SIGKILL); }

// Makes up to 20 attempts, each with a new random port, and returns true once the relay's output
// says it is listening. An earlier relay must be stopped first, since assigning to a reader_ that
// is still joinable would terminate the process.
bool RelayProcess::start(const std::vector<std::string>& extra_args) {
    std::mt19937 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Yields 20000 to 59999, so the neighbouring ports derived from it stay within 16 bits.
        // For example, a draw of 52345 leaves 12345 after the modulo and gives port 32345.
        const auto p = static_cast<std::uint16_t>(20000 + rng() % 40000);
        if (!can_bind(SOCK_DGRAM, p) || !can_bind(SOCK_STREAM, p - 1) ||
            !can_bind(SOCK_STREAM, p + 1))
            continue;
        port_ = p;
        int fds[2];
        if (::pipe(fds) != 0) return false;
        // KELU_RELAY_UNDER_TEST runs another build instead, e.g. "wine path/to/kelu-relay.exe".
        std::vector<std::string> args;
        if (const char* other = std::getenv("KELU_RELAY_UNDER_TEST"); other && *other) {
            std::string word;
            // Splits at spaces, with no quoting: "wine a.exe" becomes two arguments. The loop runs
            // through the terminating zero so that the last word is stored too, and repeated
            // spaces add no empty words.
            for (const char* q = other;; ++q) {
                if (*q == ' ' || *q == '\0') {
                    if (!word.empty()) args.push_back(word);
                    word.clear();
                    if (*q == '\0') break;
                } else {
                    word += *q;
                }
            }
        } else {
            args.push_back(KELU_RELAY_BINARY);
        }
        for (const char* a : {"--bind", "127.0.0.1", "--port"}) args.push_back(a);
        args.push_back(std::to_string(p));
        // KELU_RELAY_FORWARDING=portable runs the same tests on the relay's portable path.
        if (const char* mode = std::getenv("KELU_RELAY_FORWARDING"); mode && *mode) {
            args.push_back("--forwarding");
            args.push_back(mode);
        }
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        const pid_t pid = ::fork();
        // The child sends both stdout and stderr into the pipe. Both processes close the end they
        // don't use; if the parent kept the write end, reader() would never see end of file and
        // stop() would hang in join().
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            // These pointers refer to the strings in args, which must stay unchanged until the
            // exec. The null entry ends the list, as execvp() requires.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid < 0) {
            ::close(fds[0]);
            return false;
        }
        pid_ = pid;
        out_fd_ = fds[0];
        {
            // Drops the text of a failed attempt; otherwise its "cannot start" would end this
            // attempt as well.
            std::lock_guard<std::mutex> lock(mutex_);
            output_.clear();
        }
        reader_ = std::thread([this] { reader(); });
        const auto deadline = Clock::now() + 5s;
        while (Clock::now() < deadline) {
            const std::string out = output();
            if (out.find("listening on") != std::string::npos) return true;
            if (out.find("cannot start") != std::string::npos) break;
            int status = 0;
            // A relay that exits early is reaped here. Setting pid_ to -1 keeps stop() from
            // signalling or waiting for a process ID that is no longer ours, while it still joins
            // the reader and closes the pipe.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        stop(SIGKILL);  // someone took a port between the check and the bind: next triple
    }
    return false;
}

// The flag is set before the pipe shrinks. A reader already blocked in read() still takes one more
// chunk before it notices the pause.
void RelayProcess::pause_output() {
    paused_ = true;
    ::fcntl(out_fd_, F_SETPIPE_SZ, 4096);
}

void RelayProcess::resume_output() { paused_ = false; }

// Thread body started by start(). It ends at end of file, which comes when the last write end of
// the pipe is closed, normally because the relay has exited.
void RelayProcess::reader() {
    char buf[4096];
    for (;;) {
        if (paused_) {
            // While paused, only the hangup is watched, so the thread still ends when the relay
            // exits and stop() can join it without a resume_output(). The 10 ms timeout keeps this
            // loop from spinning.
            pollfd p{out_fd_, POLLHUP, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) break;
            continue;
        }
        const ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n <= 0) break;
        // Locked only for the append, not during read(); otherwise output() would block for as
        // long as the relay stays silent.
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
    }
}

// Gives the relay 5 seconds to exit after the signal, then kills it. The result is -1 when nothing
// was running, when the relay died from a signal, or when it had to be killed. A second call finds
// nothing left to do, and the collected output stays readable afterwards.
int RelayProcess::stop(int signal_number) {
    int result = -1;
    if (pid_ > 0) {
        ::kill(pid_, signal_number);
        const auto deadline = Clock::now() + 5s;
        int status = 0;
        bool reaped = false;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped = true;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        // SIGKILL cannot be caught or ignored, so this waitpid() may block without a deadline.
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        } else if (WIFEXITED(status)) {
            result = WEXITSTATUS(status);
        }
        pid_ = -1;
    }
    // The child must be gone before the join, as its exit is what ends reader(). The descriptor is
    // closed only after the join, so the thread never reads from a closed or reused number.
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
    }
    return result;
}

std::string RelayProcess::output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

// Searches everything printed since start(), so text from before the call matches at once. The
// output is checked at least once, even with a timeout of zero.
bool RelayProcess::wait_for_output(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    do {
        if (output().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    } while (Clock::now() < deadline);
    return false;
}

// --- UdpPeer ---------------------------------------------------------------------------------

UdpPeer::UdpPeer(const char* address) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Binds to port 0 and reads the chosen port back with getsockname(), so port_ is known before
    // anything is sent.
    sockaddr_in a = loopback(0, address);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
}

// True means the kernel accepted the whole datagram, not that it arrived.
bool UdpPeer::send_to(std::uint16_t port, const Bytes& datagram, const char* address) {
    const sockaddr_in a = loopback(port, address);
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                    sizeof a) == static_cast<ssize_t>(datagram.size());
}

std::optional<Bytes> UdpPeer::receive(std::chrono::milliseconds timeout) {
    if (!wait_fd(fd_, POLLIN, static_cast<int>(timeout.count()))) return std::nullopt;
    // Larger than any UDP payload over IPv4, so nothing is cut off. An empty datagram yields an
    // empty value, distinct from the nullopt of a timeout.
    Bytes b(65536);
    const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
}

// --- TcpPeer ---------------------------------------------------------------------------------

TcpPeer::~TcpPeer() { close(); }

// Closes the descriptor held so far, then takes over the other one. Resetting the source to -1
// leaves a single owner, so its destructor closes nothing.
TcpPeer& TcpPeer::operator=(TcpPeer&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void TcpPeer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool TcpPeer::connect(std::uint16_t port, const char* source, int receive_buffer) {
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (receive_buffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in src = loopback(0, source);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
    const sockaddr_in a = loopback(port);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close();
        return false;
    }
    // No delay, so that small writes such as the role byte leave at once. Non-blocking mode comes
    // only after connect(), which may therefore block; from here on send() and recv() return
    // EAGAIN and the deadlines apply.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    return true;
}

// One deadline covers the whole buffer, however many partial sends it takes: if 4096 of 10000
// bytes go out, the next round offers 5904. After false, part of the data may already have been
// sent.
bool TcpPeer::send_all(const void* data, std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the test process.
        const ssize_t sent = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (sent > 0) {
            p += sent;
            n -= static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (!wait_fd(fd_, POLLOUT, remaining_ms(deadline))) return false;
    }
    return true;
}

// Bytes already read are discarded when the peer closes, an error occurs or time runs out, so the
// stream position is lost after nullopt.
std::optional<Bytes> TcpPeer::receive_exact(std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    Bytes b(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd_, b.data() + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r == 0) return std::nullopt;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
        if (!wait_fd(fd_, POLLIN, remaining_ms(deadline))) return std::nullopt;
    }
    return b;
}

// Returns what was collected in every case, so a caller cannot tell a close from a timeout.
std::string TcpPeer::receive_until_closed(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string out;
    char buf[4096];
    while (wait_fd(fd_, POLLIN, remaining_ms(deadline))) {
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r > 0)
            out.append(buf, static_cast<std::size_t>(r));
        else if (r == 0 || (errno != EAGAIN && errno != EINTR))
            break;
    }
    return out;
}

// Reads and discards incoming data to get to the end of the stream. Both an orderly close and a
// reset count as closed.
bool TcpPeer::closed_by_peer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    char buf[65536];
    while (wait_fd(fd_, POLLIN, remaining_ms(deadline))) {
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r == 0) return true;
        if (r < 0 && errno != EAGAIN && errno != EINTR) return true;  // reset
    }
    return false;
}

bool TcpPeer::quiet_for(std::chrono::milliseconds period) {
    // End of stream makes the socket readable too, so a close also ends the quiet. Nothing is
    // consumed, and a later receive still gets the data.
    return !wait_fd(fd_, POLLIN, static_cast<int>(period.count()));
}

std::uint16_t TcpPeer::local_port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

void TcpPeer::shrink_receive_buffer(int bytes) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// --- messages --------------------------------------------------------------------------------

Bytes message(std::uint8_t type, const Bytes& payload, std::uint16_t channel) {
    // One counter serves all message types and senders, so two calls with equal arguments still
    // build different datagrams.
    static std::uint32_t sequence = 1;
    return protocol::PacketBuilder()
        .set_type(type)
        .set_channel(channel)
        .set_sequence(sequence++)
        .set_timestamp(static_cast<std::uint32_t>(platform::monotonic_micros()))
        .set_payload(payload)
        .build();
}

namespace {
// Fills a zeroed payload: version-like constant 2, the kind, then the IDs at offsets 2 and 14. The
// size check keeps the second ID inside the buffer, since 14 + 12 = 26.
Bytes id_message(std::uint8_t type, std::uint8_t kind, std::size_t size, const std::string& first,
                 const std::string& second) {
    Bytes p(size, 0);
    p[0] = 2;
    p[1] = kind;
    protocol::write_id_field(p.data() + 2, protocol::kIdFieldSize, first);
    if (size >= 26) protocol::write_id_field(p.data() + 14, protocol::kIdFieldSize, second);
    return message(type, p);
}
}  // namespace

Bytes announce(const std::string& host_id) { return id_message(3, 0, 46, host_id, ""); }
Bytes announce(const std::string& host_id, const protocol::AnnounceKey& key) {
    Bytes out = announce(host_id);
    // Overwrites bytes of the finished datagram in place, so its length equals that of the
    // announcement without a key.
    std::copy(key.begin(), key.end(), out.begin() + 16 + protocol::kAnnounceKeyOffset);
    return out;
}
// Hello and HelloAck both put the host's ID first and the client's second, whichever side sends
// them.
Bytes hello(const std::string& target_id, const std::string& client_id) {
    return id_message(1, 1, 58, target_id, client_id);
}
Bytes hello_ack(const std::string& host_id, const std::string& client_id) {
    return id_message(2, 0, 58, host_id, client_id);
}

Bytes secure_hello_ack(const std::string& host_id, const std::string& client_id, bool accepted) {
    Bytes out = hello_ack(host_id, client_id);
    // The 58-byte payload of hello_ack() grows by these 6 bytes and 96 zeros to 160. The last byte
    // of the mark is the accepted flag.
    const Bytes mark = {'K', 'S', 'E', '1', 1, static_cast<std::uint8_t>(accepted ? 1 : 0)};
    out.insert(out.end(), mark.begin(), mark.end());
    out.resize(out.size() + 96, 0);
    return out;
}

// Sends one line such as "REGISTER 123456789 VIDEO_HOST 40000" and reads until the relay closes. A
// failed connect or send gives the same empty string as a missing reply.
std::string register_stream(const RelayProcess& relay, const std::string& session, const char* role,
                            std::uint16_t local_port, const char* source,
                            const std::string& ticket) {
    TcpPeer s;
    if (!s.connect(relay.signaling_port(), source)) return {};
    std::string line = "REGISTER " + session + " " + role + " " + std::to_string(local_port);
    if (!ticket.empty()) line += " " + ticket;
    line += "\n";
    if (!s.send_all(line)) return {};
    return s.receive_until_closed(3000ms);
}

TcpPeer open_stream(const RelayProcess& relay, const std::string& session, char role,
                    const char* source, const std::string& ticket, bool file) {
    TcpPeer v;
    // The stream connects before it registers, because the registration has to name its local
    // port.
    if (!v.connect(file ? relay.file_port() : relay.video_port(), source)) return {};
    const char* role_text = file ? (role == 'H' ? "FILE_HOST" : "FILE_CLIENT")
                                 : (role == 'H' ? "VIDEO_HOST" : "VIDEO_CLIENT");
    const std::string reply =
        register_stream(relay, session, role_text, v.local_port(), source, ticket);
    // Every failure returns a default peer, for which valid() is false; the half-opened connection
    // closes as v goes out of scope.
    if (reply.rfind("OK ", 0) != 0) return {};
    if (!v.send_all(&role, 1)) return {};
    return v;
}

namespace {
// Header in a fixed array, then the body: keeps the byte writes within a known-size object.
Bytes framed(const char* magic, std::uint32_t length, std::initializer_list<std::uint16_t> values,
             const Bytes& body) {
    // Room for 4 magic bytes, a 4-byte length and at most six 16-bit values: 4 + 4 + 12 = 20.
    // region_frame() uses all of it, so a seventh value would need a larger array.
    std::array<std::uint8_t, 20> header{};
    std::memcpy(header.data(), magic, 4);
    protocol::write_le32(header.data() + 4, length);
    std::size_t at = 8;
    for (std::uint16_t v : values) {
        protocol::write_le16(header.data() + at, v);
        at += 2;
    }
    // Only the part of the header in use is copied. The length field counts the body alone: a
    // 300000-byte picture in full_frame() gives 12 + 300000 bytes with 300000 in the field.
    Bytes f(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(at));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
}  // namespace

Bytes full_frame(const Bytes& jpeg, std::uint16_t w, std::uint16_t h) {
    return framed("KEVX", static_cast<std::uint32_t>(jpeg.size()), {w, h}, jpeg);
}

Bytes region_frame(const Bytes& jpeg, std::uint16_t fw, std::uint16_t fh, std::uint16_t x,
                   std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    return framed("KEVT", static_cast<std::uint32_t>(jpeg.size()), {fw, fh, x, y, w, h}, jpeg);
}

Bytes input_frame(const Bytes& record) {
    return framed("KEIN", static_cast<std::uint32_t>(record.size()), {}, record);
}

Bytes file_frame(const Bytes& message) { return framed("KEFT", static_cast<std::uint32_t>(message.size()), {}, message); }

void raise_descriptor_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        // A process may raise its soft limit up to the hard limit without privileges.
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

long unread_bytes(std::uint16_t local_port, std::uint16_t remote_port) {
    std::FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f) return -1;
    char line[512];
    long found = -1;
    while (std::fgets(line, sizeof line, f)) {
        unsigned local_addr = 0, lport = 0, remote_addr = 0, rport = 0, state = 0;
        unsigned long tx = 0, rx = 0;
        // The table prints ports in hex, so 40000 appears as 9C40. The skipped row number does not
        // count towards the 7 conversions, and the heading line fails to match. Both ends of a
        // loopback connection have a row with the ports swapped, so the argument order selects
        // whose unread bytes are returned.
        if (std::sscanf(line, " %*d: %x:%x %x:%x %x %lx:%lx", &local_addr, &lport, &remote_addr,
                        &rport, &state, &tx, &rx) == 7 &&
            lport == local_port && rport == remote_port) {
            found = static_cast<long>(rx);
            break;
        }
    }
    std::fclose(f);
    return found;
}

Bytes random_bytes(std::size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng{seed};
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

// One datagram from `from` must reach `to` byte for byte.
::testing::AssertionResult passes(RelayProcess& relay, UdpPeer& from, UdpPeer& to,
                                  const Bytes& datagram) {
    if (!from.send_to(relay.udp_port(), datagram))
        return ::testing::AssertionFailure() << "send failed";
    // Takes the next datagram queued at the receiver, so one left over from an earlier step would
    // be reported as changed.
    const auto got = to.receive(1000ms);
    if (!got) return ::testing::AssertionFailure() << "nothing arrived";
    if (*got != datagram) return ::testing::AssertionFailure() << "datagram changed on the way";
    return ::testing::AssertionSuccess();
}

// The host announces, the client's Hello reaches it and its HelloAck comes back.
::testing::AssertionResult handshake(RelayProcess& relay, Peers& p) {
    // Nothing answers the announcement here; if it is lost, the failure shows up in the Hello
    // step.
    p.host.send_to(relay.udp_port(), announce(p.host_id));
    if (auto r = passes(relay, p.client, p.host, hello(p.host_id, p.client_id)); !r)
        return r << " (Hello)";
    if (auto r = passes(relay, p.host, p.client, hello_ack(p.host_id, p.client_id)); !r)
        return r << " (HelloAck)";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult streams_pass(TcpPeer& from, TcpPeer& to, const Bytes& bytes) {
    // Everything is sent before anything is read, so the data must fit in the buffers along the
    // way or the send times out. The receiver must have no older bytes waiting, as those would be
    // compared first.
    if (!from.send_all(bytes)) return ::testing::AssertionFailure() << "stream send failed";
    const auto got = to.receive_exact(bytes.size());
    if (!got) return ::testing::AssertionFailure() << "stream bytes did not arrive";
    if (*got != bytes) return ::testing::AssertionFailure() << "stream bytes changed on the way";
    return ::testing::AssertionSuccess();
}

}  // namespace kelu::relay_test
