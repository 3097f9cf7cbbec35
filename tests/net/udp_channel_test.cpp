/*
 * Exercises UDP channels and the socket helpers beneath them with real datagrams over loopback.
 * Most tests bind a receiver to a port the system picks, send to it from a second channel or a raw
 * socket, then poll the receiver and look at what its handler recorded. The order matters: handler
 * and peer are set before sending, and the receiver is polled afterwards on the test's own thread.
 * Sequence numbers double as evidence, since the first number to arrive tells how many earlier
 * sends used one up. The last two tests repeat the exchange between two processes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_channel.h"
#include "protocol/packet.h"
#include "platform/monotonic.h"

using namespace kelu::net;
using namespace kelu::protocol;
using kelu::platform::monotonic_micros;

namespace {

const char* kLoopback = "127.0.0.1";

struct Received {
    std::uint32_t sequence;
    std::uint8_t type;
    Bytes payload;
    Endpoint source;
};

// A channel bound to a free loopback port that records what its handler sees.
struct Recorder {
    // The tests pass role 1 for the client side and 0 for the host side. Port 0 asks the system
    // for a free port, so the real number can be read only after the bind.
    explicit Recorder(int role) : channel(role, 0) {
        EXPECT_TRUE(channel.bind_local());
        port = channel.bound_port();
        EXPECT_NE(port, 0);
        // The handler captures `this`, so a Recorder must stay where it was built; its mutex
        // member already rules out copying and moving. The payload is copied because the record is
        // read long after the handler has returned.
        channel.set_handler([this](const ParsedPacket& p, const Endpoint& from) {
            std::lock_guard<std::mutex> lock(mutex);
            got.push_back({p.header.sequence, p.header.type,
                           Bytes(p.payload.begin(), p.payload.end()), from});
        });
    }
    Endpoint endpoint() const { return {kLoopback, port}; }
    // Takes the lock because the concurrent test calls this from its sender threads while the main
    // thread is polling and the handler appends.
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
    // Polls until `n` packets were handled or two seconds passed.
    bool wait_for(std::size_t n) {
        // The deadline is looked at between polls, so the wait can overrun by about one 20 ms
        // poll. The final count() decides the result, so packets handled in the last poll still
        // count.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (count() < n && std::chrono::steady_clock::now() < end) channel.poll_one(20);
        return count() >= n;
    }

    UdpChannel channel;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::vector<Received> got;
};

// Sends raw bytes from a socket of its own (for malformed datagrams and foreign sources).
struct RawSender {
    // Each RawSender gets a port of its own, so two of them appear to a receiver as two different
    // sources.
    RawSender() { EXPECT_TRUE(bind_udp(socket, 0)); }
    bool send(const Endpoint& to, const Bytes& bytes) { return send_datagram(socket, to, bytes); }
    UdpSocket socket;
};

// Builds a well-formed packet with three payload bytes; tests that need a malformed one damage a
// single byte or cut it short, so the refusal has one cause.
Bytes valid_datagram(std::uint8_t type) {
    return PacketBuilder().set_type(type).set_payload(Bytes{1, 2, 3}).build();
}

// Lets queued datagrams reach the receiving socket before a zero-wait poll.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

}  // namespace

TEST(UdpChannel, NoPeerSendsNothingAndUsesNoSequenceNumber) {
    Recorder receiver(0);
    UdpChannel sender(0, 0);
    ASSERT_TRUE(sender.bind_local());
    EXPECT_FALSE(sender.send_message(48, {}, 0, 2));
    // An address with port 0 counts as no peer, just like never having set one. Both refused sends
    // must leave the counter alone, which the 1 on the first delivered packet confirms.
    sender.set_peer({kLoopback, 0});
    EXPECT_FALSE(sender.send_message(48, {}, 0, 2));
    sender.set_peer(receiver.endpoint());
    const Bytes payload = {7, 7};
    ASSERT_TRUE(sender.send_message(80, payload, 3, 0x123));
    ASSERT_TRUE(receiver.wait_for(1));
    EXPECT_EQ(receiver.got[0].sequence, 1u);
    EXPECT_EQ(receiver.got[0].type, 80);
    EXPECT_EQ(receiver.got[0].payload, payload);
    EXPECT_EQ(receiver.got[0].source.address, kLoopback);
    EXPECT_EQ(receiver.got[0].source.port, sender.bound_port());
}

TEST(UdpChannel, HeaderCarriesChannelClassAndTimestamp) {
    UdpChannel sender(0, 0);
    ASSERT_TRUE(sender.bind_local());
    Recorder target(0);
    target.channel.set_handler({});
    sender.set_peer(target.endpoint());
    // The header holds a 32-bit time, so the clock is cut to its low 32 bits here as well. The
    // unsigned subtraction below then stays right across a wrap: before = 4294967290 and a stamp
    // of 10 give 16 microseconds. The limit of 5000000 allows five seconds.
    const std::uint32_t before = static_cast<std::uint32_t>(monotonic_micros());
    ASSERT_TRUE(sender.send_message(16, Bytes(900, 0x5A), 1, 8));
    // With no handler the datagram is received and dropped, never dispatched.
    target.channel.poll_one(500);
    EXPECT_EQ(target.count(), 0u);

    // Dispatched, the next message shows its header fields.
    target.channel.set_handler([&](const ParsedPacket& p, const Endpoint&) {
        EXPECT_EQ(p.header.type, 16);
        EXPECT_EQ(p.header.channel(), 8);
        EXPECT_EQ(p.header.traffic_class(), 1);
        // The dropped datagram was number 1, so the dispatched one carries 2: the sender counts
        // what it sent, not what was handled.
        EXPECT_EQ(p.header.sequence, 2u);
        EXPECT_LE(p.header.timestamp_us - before, 5000000u);
        EXPECT_EQ(p.payload.size(), 900u);
        // Appends without the lock, which works because this handler runs inside poll_one on the
        // same thread that reads `got`. The empty entry only marks that the handler ran, so that
        // the checks above cannot be skipped unnoticed.
        target.got.push_back({});
    });
    ASSERT_TRUE(sender.send_message(16, Bytes(900, 0x5A), 1, 8));
    target.channel.poll_one(2000);
    EXPECT_EQ(target.got.size(), 1u);
}

TEST(UdpChannel, OversizedPayloadFailsButUsesItsSequenceNumber) {
    Recorder receiver(0);
    UdpChannel sender(0, 0);
    ASSERT_TRUE(sender.bind_local());
    sender.set_peer(receiver.endpoint());
    // One byte over the format's limit fails, yet takes number 1. The next send, refused by the
    // system, takes 2, so the small packet that arrives must carry 3.
    EXPECT_FALSE(sender.send_message(80, Bytes(kMaxPayload + 1, 0), 0, 2));
    // Within the format but beyond what one IPv4 datagram carries: the system refuses it.
    EXPECT_FALSE(sender.send_message(80, Bytes(kMaxPayload, 0), 0, 2));
    ASSERT_TRUE(sender.send_message(48, {}, 0, 2));
    ASSERT_TRUE(receiver.wait_for(1));
    EXPECT_EQ(receiver.got[0].sequence, 3u);
}

TEST(UdpChannel, ConcurrentSendersGetIncreasingSequencesInSendOrder) {
    Recorder receiver(0);
    UdpChannel sender(0, 0);
    ASSERT_TRUE(sender.bind_local());
    sender.set_peer(receiver.endpoint());
    constexpr int kPerThread = 150;
    std::atomic<bool> go{false};
    std::atomic<std::size_t> sent{0};
    // Body of both sender threads. The tag in the first payload byte tells the threads apart on
    // arrival, and the second byte is the index within the thread; 149 is the highest, so it fits
    // in one byte.
    auto send_run = [&](std::uint8_t tag) {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kPerThread; ++i) {
            // Keep the receiver's queue short so that no datagram is dropped on the way.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // Holds a sender back while more than about 32 packets are on their way. Both threads
            // may pass the check together, so the bound is approximate. The deadline keeps a lost
            // packet from blocking the thread forever, which would hang the join.
            while (sent.load() > receiver.count() + 32 && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
            const Bytes payload = {tag, static_cast<std::uint8_t>(i)};
            EXPECT_TRUE(sender.send_message(48, payload, 0, 2));
            ++sent;
        }
    };
    std::thread a(send_run, 1), b(send_run, 2);
    // Releases both threads together, so that their sends overlap instead of one run finishing
    // before the other starts.
    go = true;
    bool all = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The main thread has to keep polling while the senders run, because they wait for the
    // receiver's count to rise. Joining first would stall them until their deadlines pass.
    while (!(all = receiver.count() >= 2 * kPerThread) && std::chrono::steady_clock::now() < end)
        receiver.channel.poll_one(20);
    a.join();
    b.join();
    ASSERT_TRUE(all) << receiver.count();
    // Every number 1..N once, in arrival order, and each thread's messages in its own order.
    int last_index[3] = {-1, -1, -1};
    for (std::size_t i = 0; i < receiver.got.size(); ++i) {
        const Received& r = receiver.got[i];
        // Numbers must match arrival order across both threads. If a number were taken and its
        // datagram sent in two separable steps, the threads could swap places between them and 2
        // could arrive before 1.
        EXPECT_EQ(r.sequence, i + 1);
        const int tag = r.payload[0];
        // Indexed by tag 1 or 2; slot 0 is unused. Starting at -1 lets index 0 pass as the first
        // message of a thread.
        EXPECT_GT(static_cast<int>(r.payload[1]), last_index[tag]);
        last_index[tag] = r.payload[1];
    }
}

TEST(UdpChannel, ClientRoleLearnsItsPeerOnceFromAValidDatagram) {
    Recorder client(1);
    RawSender bad, first, second;
    // A malformed datagram neither reaches the handler nor teaches the peer.
    Bytes wrong_magic = valid_datagram(48);
    // Byte 0 belongs to the packet's magic, so changing it alone makes the datagram malformed.
    wrong_magic[0] = 'X';
    ASSERT_TRUE(bad.send(client.endpoint(), wrong_magic));
    settle();
    client.channel.poll_burst(4, 0);
    EXPECT_EQ(client.count(), 0u);
    // A default Endpoint stands for "no peer", so equality here shows that nothing was learned.
    EXPECT_EQ(client.channel.peer(), Endpoint{});

    ASSERT_TRUE(first.send(client.endpoint(), valid_datagram(3)));
    ASSERT_TRUE(client.wait_for(1));
    const Endpoint learned = client.channel.peer();
    EXPECT_EQ(learned.address, kLoopback);
    EXPECT_EQ(learned, client.got[0].source);

    ASSERT_TRUE(second.send(client.endpoint(), valid_datagram(3)));
    ASSERT_TRUE(client.wait_for(2));
    // First confirms that the second packet really came from elsewhere; otherwise an unchanged
    // peer would prove nothing.
    EXPECT_NE(client.got[1].source, learned);
    EXPECT_EQ(client.channel.peer(), learned);

    // The learned peer is where replies go.
    ASSERT_TRUE(client.channel.send_message(49, {}, 0, 2));
    Endpoint from;
    // Reads from the first sender's socket, so the reply must have gone to the learned address and
    // not to the latest source.
    EXPECT_TRUE(receive_datagram(first.socket, 2000, from).has_value());
}

TEST(UdpChannel, HostRoleNeverChangesItsPeerOnReceipt) {
    Recorder host(0);
    RawSender sender;
    ASSERT_TRUE(sender.send(host.endpoint(), valid_datagram(1)));
    ASSERT_TRUE(host.wait_for(1));
    EXPECT_EQ(host.channel.peer(), Endpoint{});
}

TEST(UdpChannel, MalformedDatagramsNeverReachTheHandler) {
    Recorder receiver(0);
    RawSender sender;
    Bytes short_one = valid_datagram(48);
    short_one.resize(15);
    Bytes version_one = valid_datagram(48);
    version_one[4] = 1;
    Bytes version_three = valid_datagram(48);
    version_three[4] = 3;
    // Three refused datagrams go ahead of one valid one. After the valid one is handled, a further
    // burst catches any straggler, so the count of 1 covers all four.
    for (const Bytes& b : {short_one, version_one, version_three})
        ASSERT_TRUE(sender.send(receiver.endpoint(), b));
    // A datagram of exactly the header is valid, and so is an unknown type.
    ASSERT_TRUE(sender.send(receiver.endpoint(), PacketBuilder().set_type(200).build()));
    ASSERT_TRUE(receiver.wait_for(1));
    settle();
    receiver.channel.poll_burst(8, 0);
    ASSERT_EQ(receiver.count(), 1u);
    EXPECT_EQ(receiver.got[0].type, 200);
    EXPECT_TRUE(receiver.got[0].payload.empty());
}

TEST(UdpChannel, BurstDrainsAtMostItsRoundCountWithoutWaiting) {
    Recorder receiver(0);
    RawSender sender;
    receiver.channel.poll_burst(24, 0);  // nothing queued: returns at once
    EXPECT_EQ(receiver.count(), 0u);

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(receiver.endpoint(), valid_datagram(48)));
    settle();
    receiver.channel.poll_burst(24, 0);
    EXPECT_EQ(receiver.count(), 3u);

    // Three are already recorded. A burst of 24 takes the count to 27 and leaves 6 queued; the
    // second burst takes those, giving 33.
    for (int i = 0; i < 30; ++i) ASSERT_TRUE(sender.send(receiver.endpoint(), valid_datagram(48)));
    settle();
    receiver.channel.poll_burst(24, 0);
    EXPECT_EQ(receiver.count(), 27u);
    receiver.channel.poll_burst(24, 0);
    EXPECT_EQ(receiver.count(), 33u);
}

TEST(UdpChannel, DrainHandlesWhatIsWaitingUpToItsLimitAndCountsMalformedOnes) {
    Recorder receiver(0);
    RawSender sender;
    EXPECT_EQ(receiver.channel.drain(64), 0);  // nothing queued: returns at once

    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sender.send(receiver.endpoint(), valid_datagram(48)));
    ASSERT_TRUE(sender.send(receiver.endpoint(), Bytes{1, 2, 3}));  // not a packet
    settle();
    // Six datagrams are queued, five valid and one malformed. The first drain reads four valid
    // ones; the second returns 2, because it counts datagrams read, while the handler sees just
    // one more.
    EXPECT_EQ(receiver.channel.drain(4), 4);
    EXPECT_EQ(receiver.count(), 4u);
    // The rest, the malformed one included (read, not handed on), then nothing.
    EXPECT_EQ(receiver.channel.drain(64), 2);
    EXPECT_EQ(receiver.count(), 5u);
    EXPECT_EQ(receiver.channel.drain(64), 0);
}

TEST(UdpChannel, HandlerMaySendAndSetPeerOnItsOwnChannel) {
    Recorder client(1);
    UdpChannel host(0, 0);
    ASSERT_TRUE(host.bind_local());
    std::atomic<int> handled{0};
    // The handler calls back into the channel that is running it. This would deadlock if the
    // channel held a plain mutex during the call that set_peer or send_message also takes.
    host.set_handler([&](const ParsedPacket& p, const Endpoint& from) {
        host.set_peer(from);
        if (p.header.type == 48) host.send_message(49, {}, 0, 2);
        ++handled;
    });
    client.channel.set_peer({kLoopback, host.bound_port()});
    ASSERT_TRUE(client.channel.send_message(48, {}, 0, 2));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (handled == 0 && std::chrono::steady_clock::now() < end) host.poll_one(20);
    ASSERT_TRUE(client.wait_for(1));
    EXPECT_EQ(client.got[0].type, 49);
    // The reply carries 1 because the host counts its own sends, apart from the client's
    // numbering.
    EXPECT_EQ(client.got[0].sequence, 1u);
}

// A listening port that another socket holds is said to be in use, whichever side took it
// first with which sharing.
TEST(UdpChannel, PortHeldByAnotherSocketIsSaidToBeInUse) {
    // The holder's sharing mode varies while the second bind is always exclusive. The holder lives
    // to the end of each round, so its port is still taken when the second bind is tried.
    for (PortSharing first : {PortSharing::Exclusive, PortSharing::Reusable}) {
        UdpChannel holder(0, 0);
        ASSERT_TRUE(holder.bind_local(first));
        UdpChannel second(0, holder.bound_port());
        const std::optional<BindFailure> failure =
            second.bind_local_or_failure(PortSharing::Exclusive);
        ASSERT_TRUE(failure.has_value());
        EXPECT_TRUE(failure->port_in_use) << failure->cause;
        EXPECT_FALSE(failure->cause.empty());
    }
    // The counterpart: an exclusive bind to a system-chosen port succeeds, and success is reported
    // as an empty optional.
    UdpChannel free_port(0, 0);
    EXPECT_FALSE(free_port.bind_local_or_failure(PortSharing::Exclusive).has_value());
}

TEST(UdpChannel, UnboundOrUnresolvableSendsFail) {
    UdpSocket socket;
    EXPECT_FALSE(send_datagram(socket, {kLoopback, 9}, {}));
    EXPECT_FALSE(send_datagram(socket, {"", 9}, Bytes{1}));
    EXPECT_FALSE(send_datagram(socket, {"no-such-host.invalid", 9}, Bytes{1}));
    socket.close();
    EXPECT_FALSE(socket.valid());
    // Binding does not reopen a closed socket, so the send and the receive after it must fail as
    // well.
    EXPECT_FALSE(bind_udp(socket, 0));
    EXPECT_FALSE(send_datagram(socket, {kLoopback, 9}, Bytes{1}));
    Endpoint from;
    EXPECT_FALSE(receive_datagram(socket, 0, from).has_value());
}

TEST(Resolve, DottedAddressesAreOnlyParsed) {
    UdpSocket socket;  // starts the socket library on Windows
    EXPECT_EQ(resolve_ipv4({"127.0.0.1", 1}), "127.0.0.1");
    EXPECT_EQ(resolve_ipv4({"10.1.2.3", 0}), "10.1.2.3");
    EXPECT_FALSE(resolve_ipv4({"", 1}).has_value());
    // An IPv6 literal has no IPv4 result. The name ending in `.invalid` uses a domain reserved
    // never to resolve, so it fails whatever the network.
    EXPECT_FALSE(resolve_ipv4({"::1", 1}).has_value());
    EXPECT_FALSE(resolve_ipv4({"no-such-host.invalid", 1}).has_value());
    const auto local = resolve_ipv4({"localhost", 1});
    ASSERT_TRUE(local.has_value());
    // rfind with position 0 is a prefix test, so any 127.x.x.x address is accepted for localhost.
    EXPECT_EQ(local->rfind("127.", 0), 0u) << *local;
}

TEST(Resolve, ErrorTextEndsWithTheCode) {
    const std::string text = wsa_error_text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), ')');
    EXPECT_NE(text.find(" ("), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

// Two processes: this test starts its own executable again as the client side.
namespace {
constexpr char kParentPortFlag[] = "--udp-parent-port=";

// Gives the path as the program was invoked. A relative one still works, because the child
// inherits the working directory.
std::string own_executable() { return testing::internal::GetArgvs()[0]; }

// Returns 0 when the flag is absent or has no number after it, which the client test takes as "not
// started by the parent".
int parent_port_argument() {
    for (const std::string& arg : testing::internal::GetArgvs())
        if (arg.rfind(kParentPortFlag, 0) == 0)
            return std::atoi(arg.c_str() + std::strlen(kParentPortFlag));
    return 0;
}
}  // namespace

// The client side; runs only when started by the test below.
TEST(UdpTwoProcesses, DISABLED_ClientSide) {
    const int port = parent_port_argument();
    if (port <= 0) GTEST_SKIP() << "started by UdpTwoProcesses.ExchangeValidatedDatagrams";
    Recorder client(1);
    client.channel.set_peer({kLoopback, static_cast<std::uint16_t>(port)});
    // A malformed datagram first: the other side must never see it.
    RawSender raw;
    Bytes bad = valid_datagram(48);
    bad[4] = 1;
    ASSERT_TRUE(raw.send({kLoopback, static_cast<std::uint16_t>(port)}, bad));
    for (std::uint8_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(client.channel.send_message(48, Bytes{i}, 0, 2));
        // Waiting for each reply before the next send keeps the exchange in step, so got[i]
        // answers message i. With two seconds per wait, the loop's waits end within about ten
        // seconds.
        ASSERT_TRUE(client.wait_for(i + 1u));
    }
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(client.got[i].type, 49);
        EXPECT_EQ(client.got[i].sequence, i + 1);
        EXPECT_EQ(client.got[i].payload, Bytes{static_cast<std::uint8_t>(i)});
    }
}

TEST(UdpTwoProcesses, ExchangeValidatedDatagrams) {
    UdpChannel host(0, 0);
    ASSERT_TRUE(host.bind_local());
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, Bytes>> seen;
    host.set_handler([&](const ParsedPacket& p, const Endpoint& from) {
        // The host role does not learn a peer on receipt, so the reply's destination has to be set
        // before sending.
        host.set_peer(from);
        const Bytes payload(p.payload.begin(), p.payload.end());
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(p.header.sequence, payload);
        }
        host.send_message(49, payload, 0, 2);
    });
    std::string command;
#ifdef _WIN32
    command = own_executable();  // cmd.exe keeps a path without blanks as it is
#else
    command = "'" + own_executable() + "'";
#endif
    command +=
        " --gtest_also_run_disabled_tests --gtest_filter=UdpTwoProcesses.DISABLED_ClientSide ";
    command += kParentPortFlag + std::to_string(host.bound_port());
    std::atomic<bool> done{false};
    int status = -1;
    // std::system blocks until the child exits, so it runs on its own thread while this one polls;
    // otherwise nobody would answer the client. `status` is written before `done` and read after
    // the join.
    std::thread child([&] {
        status = std::system(command.c_str());
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < end) host.poll_one(20);
    child.join();  // the child ends on its own: every wait in it is bounded
    // The child exits with a nonzero status if one of its checks fails. Zero alone is not enough,
    // as a skipped test also gives it, so the five recorded messages show that the exchange took
    // place.
    EXPECT_EQ(status, 0) << command;
    ASSERT_EQ(seen.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].first, i + 1);
        EXPECT_EQ(seen[i].second, Bytes{static_cast<std::uint8_t>(i)});
    }
}
