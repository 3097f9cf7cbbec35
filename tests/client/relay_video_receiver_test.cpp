// The relay stream's receiver against a stand-in relay on loopback: which frames reach the
// screen when several wait, a broken stream opened again, and why an open that fails is told.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "client/relay_video_receiver.h"
#include "net/relay_frame.h"
#include "support/stand_in_relay.h"

using namespace kelu::client;
using kelu::net::RelayFrame;
using kelu::net::RelayFrameKind;
using kelu::net::RelayStream;
using kelu::protocol::Bytes;
using kelu::test::Listener;
using kelu::test::Peer;
using kelu::test::SocketLibrary;
using namespace std::chrono_literals;

namespace {

// A full frame (kind Full) or a region of a 640x480 picture, told apart by `tag` in x or width.
Bytes frame(RelayFrameKind kind, std::uint16_t tag) {
    const std::uint16_t values[6] = {
        kind == RelayFrameKind::Full ? tag : std::uint16_t{640}, 480, tag, 0, 8, 8};
    const Bytes body(32, static_cast<std::uint8_t>(tag));
    Bytes out(kelu::net::kRelayMaxHeaderSize);
    out.resize(kelu::net::write_relay_frame_header(out.data(), kind, 32, values));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// What the receiver handed on, and a gate that holds the first hand-over until opened.
struct Screen {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> shown;  // full frames as their width, regions as -x
    int opened = 0;
    bool gate_open = false;

    void present(const RelayFrame& f) {
        std::unique_lock<std::mutex> lock(m);
        shown.push_back(f.region ? -f.x : f.width);
        cv.notify_all();
        if (shown.size() == 1) cv.wait_for(lock, 5s, [this] { return gate_open; });
    }
    bool wait_for(std::size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, 5s, [&] { return shown.size() >= n; });
    }
    void open_gate() {
        std::lock_guard<std::mutex> lock(m);
        gate_open = true;
        cv.notify_all();
    }
};

struct Rig {
    SocketLibrary library;
    Listener relay;
    RelayStream stream;
    Screen screen;
    std::atomic<bool> live{true};
    std::atomic<std::uint16_t> port{0};
    std::atomic<int> arrived{0};  // frames read, shown or not (the session reports them)
    RelayVideoReceiver receiver{stream,
                                {[this] { return live.load(); },
                                 [this] {
                                     return stream.connect({"127.0.0.1", 0}, port.load(),
                                                           kelu::protocol::StreamRole::Client, "",
                                                           0);
                                 },
                                 [this](bool) {
                                     std::lock_guard<std::mutex> lock(screen.m);
                                     ++screen.opened;
                                 },
                                 [this](const RelayFrame& f) { screen.present(f); },
                                 [] { return RelayVideoReceiver::Clock::now(); },
                                 [] {},
                                 {},
                                 {},
                                 {},
                                 [this](const RelayFrame&) { ++arrived; }}};

    Rig() { port = relay.port(); }
    ~Rig() {
        screen.open_gate();
        live = false;
        receiver.join();
    }
    Peer accept_client() {
        Peer p = relay.accept(3000);
        EXPECT_TRUE(p.valid());
        auto role = p.read(1);
        EXPECT_TRUE(role && (*role)[0] == 'C');
        return p;
    }
};

}  // namespace

// While one picture is being shown, three frames arrive: only the newest full frame is shown,
// with the region that came after it drawn over it.
TEST(RelayVideoReceiver, ShowsTheNewestFullFrameAndTheRegionAfterIt) {
    Rig rig;
    rig.receiver.start();
    Peer relay = rig.accept_client();
    ASSERT_TRUE(relay.write(frame(RelayFrameKind::Full, 1)));
    ASSERT_TRUE(rig.screen.wait_for(1));
    Bytes queued = frame(RelayFrameKind::Full, 2);
    for (const Bytes& b : {frame(RelayFrameKind::Region, 7), frame(RelayFrameKind::Full, 3),
                           frame(RelayFrameKind::Region, 9)}) {
        queued.insert(queued.end(), b.begin(), b.end());
    }
    ASSERT_TRUE(relay.write(queued));
    std::this_thread::sleep_for(200ms);  // all of it waits in the socket
    rig.screen.open_gate();
    ASSERT_TRUE(rig.screen.wait_for(3));
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> lock(rig.screen.m);
    EXPECT_EQ(rig.screen.shown, (std::vector<int>{1, 3, -9}));
    EXPECT_EQ(rig.arrived.load(), 5);
    EXPECT_TRUE(rig.receiver.active());
}

// The relay drops the stream: the receiver opens it again and pictures flow on; while the relay
// does not take the connection at all, the person is told why, once, and told when it is back.
TEST(RelayVideoReceiver, OpensABrokenStreamAgainAndTellsWhyItCannot) {
    Rig rig;
    rig.screen.open_gate();
    rig.receiver.start();
    {
        Peer first = rig.accept_client();
        ASSERT_TRUE(first.write(frame(RelayFrameKind::Full, 1)));
        ASSERT_TRUE(rig.screen.wait_for(1));
    }  // closed by the relay
    Peer second = rig.accept_client();
    ASSERT_TRUE(second.write(frame(RelayFrameKind::Full, 2)));
    ASSERT_TRUE(rig.screen.wait_for(2));
    EXPECT_FALSE(rig.receiver.take_news());  // nothing went wrong that lasted

    std::uint16_t dead = 0;
    {
        Listener gone;
        dead = gone.port();
    }
    rig.port = dead;
    second.close();
    std::optional<std::string> news;
    for (int i = 0; i < 100 && !news; ++i) {
        std::this_thread::sleep_for(50ms);
        news = rig.receiver.take_news();
    }
    ASSERT_TRUE(news);
    EXPECT_NE(
        news->find("connecting to the relay at 127.0.0.1:" + std::to_string(dead) + " failed ("),
        std::string::npos)
        << *news;
    std::this_thread::sleep_for(1s);  // more failures of the same kind say nothing new
    EXPECT_FALSE(rig.receiver.take_news());

    rig.port = rig.relay.port();
    Peer third = rig.accept_client();
    for (int i = 0; i < 40 && !news->empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        if (auto n = rig.receiver.take_news()) news = n;
    }
    EXPECT_EQ(*news, "");  // opened again
    std::lock_guard<std::mutex> lock(rig.screen.m);
    EXPECT_EQ(rig.screen.opened, 3);
}
