// Figures for kelu-relay on loopback, each printed on one line, as ratios to a direct loopback
// connection measured in the same run:
//   1. one video session (1 MiB pictures) through the relay on its portable (buffered) and
//      fast (spliced) paths, a default socat forward and a plain blocking TCP forwarder:
//      MB/s, CPU seconds per GB moved (sender, receiver and forwarder together) and the latency
//      a small picture and its input answer add per pass through the forwarder (p50, p99);
//   2. the same session's throughput while another source floods announces of fresh IDs;
//   3. datagrams per second routed client -> host, one per call and batched, against direct
//      loopback UDP, with the relay's CPU per datagram and the added round-trip latency;
//   4. the most idle paired sessions one relay holds (up to N) on each path, with resident
//      memory per session.
// Usage: relay_bench [megabytes per run, default 512] [sessions, default 12000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <iterator>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relay_fixture.h"
#include "relay_server.h"

using namespace kelu::relay_test;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void set_blocking(int fd) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval tv{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// The pictures the throughput runs send: 1 MiB each, as the host writes them.
const Bytes& picture() {
    static const Bytes p = full_frame(random_bytes((1 << 20) - 12, 5), 1920, 1080);
    return p;
}

// Pushes `total` bytes (whole pictures) from one socket into another; MB/s at the receiver.
double stream_rate(int send_fd, int recv_fd, std::size_t total) {
    set_blocking(send_fd);
    set_blocking(recv_fd);
    const Bytes& out = picture();
    total -= total % out.size();
    const auto start = Clock::now();
    std::thread sender([&] {
        std::size_t left = total;
        while (left > 0) {
            const std::size_t at = (total - left) % out.size();
            const ssize_t n =
                ::send(send_fd, out.data() + at, std::min(left, out.size() - at), MSG_NOSIGNAL);
            if (n <= 0) return;
            left -= static_cast<std::size_t>(n);
        }
    });
    std::vector<char> in(256 * 1024);
    std::size_t got = 0;
    while (got < total) {
        const ssize_t n = ::recv(recv_fd, in.data(), in.size(), 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    const double s = seconds_since(start);
    sender.join();
    return got == total ? total / 1e6 / s : 0;
}

// The reference: a plain forwarder, one blocking thread per direction, 64 KiB buffers.
// A TCP listener on a free loopback port.
int listen_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

struct PlainForward {
    int listen_fd = -1;
    std::uint16_t port = 0;
    std::thread worker;

    explicit PlainForward(std::uint16_t target) {
        listen_fd = listen_loopback(port);
        worker = std::thread([this, target] {
            const int in = ::accept(listen_fd, nullptr, nullptr);
            const int out = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in t{};
            t.sin_family = AF_INET;
            t.sin_port = htons(target);
            t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(out, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0) return;
            int one = 1;
            ::setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto pump = [](int from, int to) {
                std::vector<char> buf(64 * 1024);
                for (;;) {
                    const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
                    if (n <= 0) break;
                    if (::send(to, buf.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                        break;
                }
                ::shutdown(to, SHUT_WR);
            };
            std::thread back([&] { pump(out, in); });
            pump(in, out);
            back.join();
            ::close(in);
            ::close(out);
        });
    }
    ~PlainForward() {
        worker.join();
        ::close(listen_fd);
    }
};

// A listening socket standing in for the receiving side of the plain forward.
struct Sink {
    int listen_fd = -1;
    std::uint16_t port = 0;
    Sink() { listen_fd = listen_loopback(port); }
    ~Sink() { ::close(listen_fd); }
};

// socat with its defaults, forwarding one connection from `port` to `target`.
struct SocatForward {
    int pid = -1;
    std::uint16_t port = 0;
    explicit SocatForward(std::uint16_t target) {
        {
            std::uint16_t p = 0;
            const int probe = listen_loopback(p);  // a free port for socat to take
            ::close(probe);
            port = p;
        }
        const std::string listen =
            "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr";
        const std::string connect = "TCP:127.0.0.1:" + std::to_string(target);
        pid = ::fork();
        if (pid == 0) {
            ::execlp("socat", "socat", listen.c_str(), connect.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    bool connect(TcpPeer& src) {
        for (int i = 0; i < 200; ++i) {
            if (src.connect(port)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    ~SocatForward() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

bool paired_session(RelayProcess& relay, const std::string& host_id, const std::string& client_id,
                    TcpPeer& host, TcpPeer& client, const char* host_address = "127.0.0.1",
                    const char* client_address = "127.0.0.1") {
    UdpPeer h(host_address), c(client_address);
    h.send_to(relay.udp_port(), announce(host_id));
    c.send_to(relay.udp_port(), hello(host_id, client_id));
    if (!h.receive(2000ms)) return false;
    h.send_to(relay.udp_port(), hello_ack(host_id, client_id));
    if (!c.receive(2000ms)) return false;
    host = open_stream(relay, host_id, 'H', host_address);
    client = open_stream(relay, host_id, 'C', client_address);
    return host.valid() && client.valid();
}

// CPU seconds this process has used (sender, receiver, and the in-process forwarder).
double own_cpu_seconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double cpu_seconds(int pid);

// Round trips of a small picture out and an input frame back, the way a pointer move and the
// region it brings meet; microseconds, sorted.
std::vector<double> round_trips(int out_fd, int back_fd, int count) {
    set_blocking(out_fd);
    set_blocking(back_fd);
    const Bytes out = full_frame(random_bytes(64, 7), 10, 10);
    const Bytes back = input_frame(Bytes(16, 2));
    auto read_exact = [](int fd, std::size_t n) {
        std::vector<char> buf(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, buf.data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    std::thread echo([&] {
        for (int i = 0; i < count; ++i) {
            if (!read_exact(back_fd, out.size())) return;
            if (::send(back_fd, back.data(), back.size(), MSG_NOSIGNAL) <= 0) return;
        }
    });
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        if (::send(out_fd, out.data(), out.size(), MSG_NOSIGNAL) <= 0) break;
        if (!read_exact(out_fd, back.size())) break;
        us.push_back(seconds_since(t) * 1e6);
    }
    echo.join();
    std::sort(us.begin(), us.end());
    return us;
}

double percentile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

struct StreamFigures {
    double mbps = 0;          // best of the rounds
    double cpu_per_gb = 1e9;  // lowest of the rounds
    std::vector<double> rtt;  // of the last round
    bool ran = false;
};

// One round: the rate over a connected pair, then the round trips. `forwarder` is the pid of a
// forwarding process whose CPU counts too (0 for none).
void measure(StreamFigures& f, int send_fd, int recv_fd, std::size_t total, int forwarder) {
    const auto cpu = [&] {
        return own_cpu_seconds() + (forwarder > 0 ? cpu_seconds(forwarder) : 0);
    };
    const double before = cpu();
    const double rate = stream_rate(send_fd, recv_fd, total);
    const double used = cpu() - before;
    if (rate <= 0) return;
    f.ran = true;
    f.mbps = std::max(f.mbps, rate);
    f.cpu_per_gb = std::min(f.cpu_per_gb, used / (double(total - total % picture().size()) / 1e9));
    f.rtt = round_trips(send_fd, recv_fd, 2000);
}

bool socat_present() { return std::system("command -v socat >/dev/null 2>&1") == 0; }

void bench_throughput(std::size_t megabytes) {
    const std::size_t total = megabytes * 1000 * 1000;
    StreamFigures direct, portable, fast, socat, plain;
    const bool with_socat = socat_present();
    for (int round = 0; round < 3; ++round) {
        for (auto* mode : {"portable", "fast"}) {
            RelayProcess relay;
            if (!relay.start({"--summary", "0", "--forwarding", mode}))
                return (void)std::puts("relay did not start");
            TcpPeer host, client;
            if (!paired_session(relay, "123456789", "987654321", host, client))
                return (void)std::puts("no session");
            measure(std::string(mode) == "fast" ? fast : portable, host.fd(), client.fd(), total,
                    relay.pid());
        }
        {
            Sink sink;
            PlainForward fwd(sink.port);
            TcpPeer src;
            src.connect(fwd.port);
            const int dst = ::accept(sink.listen_fd, nullptr, nullptr);
            measure(plain, src.fd(), dst, total, 0);
            src.close();
            ::close(dst);
        }
        if (with_socat) {
            Sink sink;
            SocatForward fwd(sink.port);
            TcpPeer src;
            if (fwd.connect(src)) {
                const int dst = ::accept(sink.listen_fd, nullptr, nullptr);
                measure(socat, src.fd(), dst, total, fwd.pid);
                src.close();
                ::close(dst);
            }
        }
        {
            Sink sink;
            TcpPeer src;
            src.connect(sink.port);
            const int dst = ::accept(sink.listen_fd, nullptr, nullptr);
            measure(direct, src.fd(), dst, total, 0);
            ::close(dst);
        }
    }
    std::printf(
        "video session, 1 MiB pictures (best of 3 runs of %zu MB; latency: a 76-byte "
        "picture out, a 24-byte input frame back, 2000 times):\n",
        megabytes);
    const double d50 = percentile(direct.rtt, 0.5), d99 = percentile(direct.rtt, 0.99);
    std::printf(
        "  %-26s %6.0f MB/s (1.00)  CPU %5.2f s/GB (1.00)  round trip p50 %6.1f us, p99 "
        "%6.1f us\n",
        "direct loopback", direct.mbps, direct.cpu_per_gb, d50, d99);
    auto row = [&](const char* name, const StreamFigures& f) {
        if (!f.ran) return (void)std::printf("  %-26s did not run\n", name);
        // A round trip passes the forwarder twice.
        std::printf(
            "  %-26s %6.0f MB/s (%.2f)  CPU %5.2f s/GB (%.2f)  added per pass p50 %6.1f "
            "us, p99 %6.1f us\n",
            name, f.mbps, f.mbps / direct.mbps, f.cpu_per_gb, f.cpu_per_gb / direct.cpu_per_gb,
            (percentile(f.rtt, 0.5) - d50) / 2, (percentile(f.rtt, 0.99) - d99) / 2);
    };
    row("relay, portable (copy)", portable);
    row("relay, fast (splice)", fast);
    if (with_socat)
        row("socat (defaults)", socat);
    else
        std::printf("  %-26s skipped: socat is not installed\n", "socat (defaults)");
    row("plain blocking forward", plain);
    if (portable.ran && fast.ran)
        std::printf("  fast/portable: %.2f MB/s, %.2f CPU per GB\n", fast.mbps / portable.mbps,
                    fast.cpu_per_gb / portable.cpu_per_gb);
}

// One session's throughput, quiet and while another address announces fresh IDs as fast as
// one socket can send them.
void bench_under_flood(std::size_t megabytes) {
    const std::size_t total = megabytes * 1000 * 1000;
    RelayProcess relay;
    if (!relay.start({"--summary", "0"})) return (void)std::puts("relay did not start");
    TcpPeer host, client;
    if (!paired_session(relay, "123456789", "987654321", host, client))
        return (void)std::puts("no session");
    const double quiet = stream_rate(host.fd(), client.fd(), total);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::thread flood([&] {
        UdpPeer flooder("127.0.0.2");
        std::mt19937 rng{1};
        std::vector<Bytes> announces;
        for (int i = 0; i < 4096; ++i)
            announces.push_back(announce(std::to_string(100000000 + rng() % 800000000)));
        const auto end = Clock::now() + std::chrono::seconds(60);
        for (std::size_t i = 0; !stop && Clock::now() < end; ++i)
            if (flooder.send_to(relay.udp_port(), announces[i % announces.size()])) ++sent;
    });
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    const std::uint64_t sent_before = sent;
    const double flooded = stream_rate(host.fd(), client.fd(), total);
    const double rate = (sent - sent_before) / seconds_since(start);
    stop = true;
    flood.join();
    std::printf(
        "one session under an announce flood from another address (%.0f announces/s of fresh "
        "IDs): %.0f MB/s against %.0f MB/s quiet (%.2f)\n",
        rate, flooded, quiet, quiet > 0 ? flooded / quiet : 0.0);
}

// User plus system CPU time of a process, from /proc.
double cpu_seconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return double(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sends datagrams with at most `window` in flight and counts what arrives; raw blocking calls
// with one fixed buffer, so the harness itself costs as little as possible.
double datagram_rate(UdpPeer& from, UdpPeer& to, std::uint16_t port, const Bytes& d, double seconds,
                     std::uint64_t& stalls) {
    timeval tv{0, 50000};
    ::setsockopt(to.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::atomic<std::uint64_t> received{0};
    std::atomic<bool> done{false};
    std::thread rx([&] {
        char buf[2048];
        int idle = 0;
        while (!done || idle < 2) {
            if (::recv(to.fd(), buf, sizeof buf, 0) > 0) {
                received.fetch_add(1, std::memory_order_relaxed);
                idle = 0;
            } else if (done) {
                ++idle;
            }
        }
    });
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    constexpr std::uint64_t window = 256;
    std::uint64_t sent = 0, forgiven = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    while ((elapsed = seconds_since(start)) < seconds) {
        if (sent - forgiven - received.load(std::memory_order_relaxed) >= window) {
            // A lost datagram would hold the window shut: after a pause, write it off.
            const auto wait_from = Clock::now();
            while (sent - forgiven - received.load() >= window && seconds_since(wait_from) < 0.05)
                std::this_thread::yield();
            if (sent - forgiven - received.load() >= window) {
                forgiven = sent - received.load();
                ++stalls;
            }
            continue;
        }
        if (::sendto(from.fd(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) >
            0)
            ++sent;
    }
    const std::uint64_t at_end = received.load();
    done = true;
    rx.join();
    return at_end / elapsed;
}

// Round trips of a Ping answered by a Pong, client -> host -> client; microseconds, sorted.
std::vector<double> datagram_round_trips(UdpPeer& client, UdpPeer& host, std::uint16_t client_to,
                                         std::uint16_t host_to, int count) {
    std::atomic<bool> done{false};
    std::thread echo([&] {
        const Bytes pong = message(49);
        while (!done)
            if (host.receive(100ms)) host.send_to(host_to, pong);
    });
    const Bytes ping = message(48);
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        client.send_to(client_to, ping);
        if (client.receive(500ms)) us.push_back(seconds_since(t) * 1e6);
    }
    done = true;
    echo.join();
    std::sort(us.begin(), us.end());
    return us;
}

void bench_datagrams() {
    const Bytes input = message(32, {1, 10, 0, 0, 0, 20, 0, 0, 0});
    struct Row {
        const char* name = "";
        double rate = 0, cpu_us = 0;
        std::uint64_t stalls = 0;
        std::vector<double> rtt;
    };
    Row direct, single, batched;
    direct.name = "direct loopback";
    single.name = "relay, one per call";
    batched.name = "relay, batched";
    for (Row* r : {&single, &batched}) {
        RelayProcess relay;
        const char* mode = r == &batched ? "fast" : "portable";
        if (!relay.start({"--summary", "0", "--forwarding", mode}))
            return (void)std::puts("relay did not start");
        UdpPeer host, client;
        host.send_to(relay.udp_port(), announce("123456789"));
        client.send_to(relay.udp_port(), hello("123456789", "987654321"));
        if (!host.receive(2000ms)) return (void)std::puts("no route");
        host.send_to(relay.udp_port(), hello_ack("123456789", "987654321"));
        if (!client.receive(2000ms)) return (void)std::puts("no route back");
        const double cpu_before = cpu_seconds(relay.pid());
        r->rate = datagram_rate(client, host, relay.udp_port(), input, 3.0, r->stalls);
        const double cpu_used = cpu_seconds(relay.pid()) - cpu_before;
        r->cpu_us = r->rate > 0 ? cpu_used / (r->rate * 3.0) * 1e6 : 0;
        r->rtt = datagram_round_trips(client, host, relay.udp_port(), relay.udp_port(), 2000);
    }
    {
        UdpPeer host, client;
        direct.rate = datagram_rate(client, host, host.port(), input, 3.0, direct.stalls);
        direct.rtt = datagram_round_trips(client, host, host.port(), client.port(), 2000);
    }
    std::printf(
        "datagrams client->host (25-byte InputEvents, 256 in flight, 3 s; round trip: "
        "Ping out, Pong back, 2000 times):\n");
    const double d50 = percentile(direct.rtt, 0.5), d99 = percentile(direct.rtt, 0.99);
    std::printf(
        "  %-22s %8.0f/s (1.00)  round trip p50 %6.1f us, p99 %6.1f us (window stalls "
        "%llu)\n",
        direct.name, direct.rate, d50, d99, static_cast<unsigned long long>(direct.stalls));
    for (const Row* r : {&single, &batched})
        std::printf(
            "  %-22s %8.0f/s (%.2f)  relay CPU %.2f us per datagram  added per pass p50 "
            "%6.1f us, p99 %6.1f us (window stalls %llu)\n",
            r->name, r->rate, direct.rate > 0 ? r->rate / direct.rate : 0.0, r->cpu_us,
            (percentile(r->rtt, 0.5) - d50) / 2, (percentile(r->rtt, 0.99) - d99) / 2,
            static_cast<unsigned long long>(r->stalls));
}

long rss_kib(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    long value = 0;
    while (f >> key) {
        if (key == "VmRSS:") {
            f >> value;
            return value;
        }
        f.ignore(1 << 20, '\n');
    }
    return -1;
}

// Sessions one client address opens: no more distinct hosts than it may ask for in a minute
// (the scan limit), and no more Hellos than its address's burst.
constexpr std::size_t kSessionsPerClientAddress =
    std::min(kelu::relay_server::RelayOptions{}.max_targets_per_minute,
             static_cast<std::size_t>(kelu::relay_server::RelayOptions{}.hello_burst_per_address));

void bench_memory(int sessions, const char* mode) {
    RelayProcess relay;
    if (!relay.start({"--summary", "0", "--forwarding", mode}))
        return (void)std::puts("relay did not start");
    // Warm the relay's allocator with one session, then measure from there.
    {
        TcpPeer h, c;
        paired_session(relay, "100000000", "900000000", h, c);
        h.send_all(full_frame(random_bytes(200000, 1), 10, 10));
        c.receive_exact(200012, 3000ms);
    }
    std::this_thread::sleep_for(200ms);
    const long before = rss_kib(relay.pid());
    std::vector<std::unique_ptr<TcpPeer>> conns;
    int opened = 0;
    const auto start = Clock::now();
    for (int i = 0; i < sessions && seconds_since(start) < 120; ++i) {
        // Spread over loopback addresses as over many sites behind NATs, within the relay's
        // per-address limits: a couple of hundred hosts an address, and as few clients an
        // address as may name distinct hosts in a minute (the scan limit) or send Hellos in a
        // burst (the Hello limit per address). Hosts and clients
        // use addresses of their own: a closed host's UDP port that comes back as a client is
        // ignored while the host is remembered.
        const std::string host_address = "127.0.1." + std::to_string(1 + i / 200);
        const int client_site = i / static_cast<int>(kSessionsPerClientAddress);
        const std::string client_address = "127.2." + std::to_string(client_site / 250) + "." +
                                           std::to_string(1 + client_site % 250);
        auto h = std::make_unique<TcpPeer>(), c = std::make_unique<TcpPeer>();
        if (!paired_session(relay, std::to_string(200000000 + i), std::to_string(300000000 + i), *h,
                            *c, host_address.c_str(), client_address.c_str()))
            break;
        conns.push_back(std::move(h));
        conns.push_back(std::move(c));
        ++opened;
    }
    const double setup = seconds_since(start);
    std::this_thread::sleep_for(500ms);
    const long after = rss_kib(relay.pid());
    const bool refused = relay.output().find("descriptor reserve") != std::string::npos;
    std::printf(
        "idle paired sessions, %s path: %d of %d opened%s; memory per session %.2f KiB (relay RSS "
        "%ld KiB -> %ld KiB, set up in %.1f s; kernel socket buffers not included)\n",
        mode, opened, sessions,
        opened < sessions
            ? (refused ? " (the relay reached its descriptor reserve)" : " (setup stopped)")
            : "",
        opened > 0 ? double(after - before) / opened : 0.0, before, after, setup);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 512;
    const int sessions = argc > 2 ? std::atoi(argv[2]) : 12000;
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    bench_throughput(megabytes);
    bench_under_flood(megabytes);
    bench_datagrams();
    bench_memory(sessions, "portable");
    bench_memory(sessions, "fast");
    return 0;
}
