// Figures for kelu-relay on loopback, each printed on one line:
//   1. throughput of one video session through the relay against, in the same run, a direct
//      loopback connection, a default socat forward and a plain blocking TCP forwarder (the
//      ratios are the figures);
//   2. the same session's throughput while another source floods announces of fresh IDs;
//   3. datagrams per second routed client -> host, against direct loopback UDP;
//   4. the most idle paired sessions one relay holds (up to N), with resident memory per
//      session.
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

// Pushes `total` bytes from one socket into another and returns MB/s at the receiver.
double stream_rate(int send_fd, int recv_fd, std::size_t total) {
    set_blocking(send_fd);
    set_blocking(recv_fd);
    std::vector<char> out(64 * 1024, 'x');
    const auto start = Clock::now();
    std::thread sender([&] {
        std::size_t left = total;
        while (left > 0) {
            const ssize_t n = ::send(send_fd, out.data(), std::min(left, out.size()), MSG_NOSIGNAL);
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

void bench_throughput(std::size_t megabytes) {
    const std::size_t total = megabytes * 1000 * 1000;
    double best_relay = 0, best_plain = 0, best_direct = 0, best_socat = 0;
    for (int round = 0; round < 3; ++round) {
        {
            RelayProcess relay;
            if (!relay.start({"--summary", "0"})) return (void)std::puts("relay did not start");
            TcpPeer host, client;
            if (!paired_session(relay, "123456789", "987654321", host, client))
                return (void)std::puts("no session");
            best_relay = std::max(best_relay, stream_rate(host.fd(), client.fd(), total));
        }
        {
            Sink sink;
            PlainForward fwd(sink.port);
            TcpPeer src;
            src.connect(fwd.port);
            const int dst = ::accept(sink.listen_fd, nullptr, nullptr);
            best_plain = std::max(best_plain, stream_rate(src.fd(), dst, total));
            src.close();
            ::close(dst);
        }
        {
            Sink sink;
            SocatForward socat(sink.port);
            TcpPeer src;
            if (socat.connect(src)) {
                const int dst = ::accept(sink.listen_fd, nullptr, nullptr);
                best_socat = std::max(best_socat, stream_rate(src.fd(), dst, total));
                src.close();
                ::close(dst);
            }
        }
        {
            Sink sink;
            TcpPeer src;
            src.connect(sink.port);
            const int dst = ::accept(sink.listen_fd, nullptr, nullptr);
            best_direct = std::max(best_direct, stream_rate(src.fd(), dst, total));
            ::close(dst);
        }
    }
    std::printf(
        "video session throughput (best of 3, %zu MB each): relay %.0f MB/s; direct loopback "
        "%.0f MB/s (relay/direct %.2f); default socat forward %.0f MB/s (relay/socat %.2f); "
        "plain blocking forward %.0f MB/s (relay/plain %.2f)\n",
        megabytes, best_relay, best_direct, best_relay / best_direct, best_socat,
        best_socat > 0 ? best_relay / best_socat : 0.0, best_plain, best_relay / best_plain);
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

void bench_datagrams() {
    RelayProcess relay;
    if (!relay.start({"--summary", "0"})) return (void)std::puts("relay did not start");
    UdpPeer host, client;
    host.send_to(relay.udp_port(), announce("123456789"));
    client.send_to(relay.udp_port(), hello("123456789", "987654321"));
    if (!host.receive(2000ms)) return (void)std::puts("no route");
    const Bytes input = message(32, {1, 10, 0, 0, 0, 20, 0, 0, 0});
    std::uint64_t lost_relay = 0, lost_direct = 0;
    const double cpu_before = cpu_seconds(relay.pid());
    const double relayed = datagram_rate(client, host, relay.udp_port(), input, 3.0, lost_relay);
    const double cpu_used = cpu_seconds(relay.pid()) - cpu_before;
    const double direct = datagram_rate(client, host, host.port(), input, 3.0, lost_direct);
    std::printf(
        "datagrams routed client->host (25-byte InputEvents, 256 in flight, 3 s): relay %.0f/s, "
        "direct loopback %.0f/s, ratio %.2f (window stalls: relay %llu, direct %llu); relay CPU "
        "%.2f s "
        "for %.0f datagrams = %.0f datagrams per CPU-second\n",
        relayed, direct, relayed / direct, static_cast<unsigned long long>(lost_relay),
        static_cast<unsigned long long>(lost_direct), cpu_used, relayed * 3.0,
        cpu_used > 0 ? relayed * 3.0 / cpu_used : 0.0);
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

void bench_memory(int sessions) {
    RelayProcess relay;
    if (!relay.start({"--summary", "0"})) return (void)std::puts("relay did not start");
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
        // A few hundred hosts and clients per source address, as behind a NAT, within the
        // relay's per-address quotas. Hosts and clients use addresses of their own: a closed
        // host's UDP port that comes back as a client is ignored while the host is remembered.
        const std::string host_address = "127.0.1." + std::to_string(1 + i / 200);
        const std::string client_address = "127.0.2." + std::to_string(1 + i / 200);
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
        "idle paired sessions: %d of %d opened%s; memory per session %.2f KiB (relay RSS %ld "
        "KiB -> %ld KiB, set up in %.1f s; kernel socket buffers not included)\n",
        opened, sessions,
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
    bench_memory(sessions);
    return 0;
}
