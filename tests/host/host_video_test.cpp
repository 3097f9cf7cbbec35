// The host's screen reaching a controller: video chunks on the LAN, full and region frames
// over a real kelu-relay. The screen shows a picture painted by a window of the test.
#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "client/frame_assembler.h"
#include "client/stream_frame.h"
#include "media/jpeg_decode_win.h"
#include "host/capture_win.h"
#include "host/host_session_support.h"
#include "media/scale.h"
#include "protocol/video_messages.h"

using namespace kelu;
using namespace kelu::host_test;

namespace {

// Flat blocks on a dark background: a light-grey panel (interface colour) and a few
// saturated blocks that are not.
struct Block {
    RECT r;
    COLORREF colour;
};
const RECT kPanel{400, 300, 700, 500};
const Block kBlocks[] = {
    {kPanel, RGB(232, 232, 232)},
    {{900, 150, 1300, 450}, RGB(200, 40, 40)},
    {{150, 650, 650, 950}, RGB(30, 160, 60)},
    {{1000, 600, 1700, 900}, RGB(240, 200, 20)},
};
constexpr int kBlockCount = sizeof(kBlocks) / sizeof(kBlocks[0]);
// The colours painted now; the test changes them to change the screen without any input.
std::atomic<COLORREF> block_colour[kBlockCount];
std::atomic<COLORREF> background_colour{RGB(40, 40, 60)};

LRESULT CALLBACK paint_picture(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT all;
        GetClientRect(hwnd, &all);
        HBRUSH back = CreateSolidBrush(background_colour.load());
        FillRect(dc, &all, back);
        DeleteObject(back);
        for (int i = 0; i < kBlockCount; ++i) {
            HBRUSH brush = CreateSolidBrush(block_colour[i].load());
            FillRect(dc, &kBlocks[i].r, brush);
            DeleteObject(brush);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

// A window covering the whole screen with the picture, on its own thread.
class PictureWindow {
public:
    PictureWindow() {
        for (int i = 0; i < kBlockCount; ++i) block_colour[i] = kBlocks[i].colour;
        background_colour = RGB(40, 40, 60);
        thread_ = std::thread([this] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = paint_picture;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"KeluHostVideoTestPicture";
            RegisterClassW(&wc);
            window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"picture", WS_POPUP, 0, 0,
                                      GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                      nullptr, nullptr, wc.hInstance, nullptr);
            ShowWindow(window_, SW_SHOW);
            UpdateWindow(window_);
            ready_ = true;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        });
        while (!ready_) Sleep(5);
        Sleep(300);
    }
    // Paints block `index` (-1: the background) in a new colour and waits until it is shown.
    void recolour(int index, COLORREF colour) {
        (index < 0 ? background_colour : block_colour[index]) = colour;
        RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }
    ~PictureWindow() {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }

private:
    HWND window_ = nullptr;
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

// What the screen shows now, scaled to `width` as the host scales it.
host::ScreenFrame screen_at_width(std::uint32_t width) {
    host::ScreenCapturer capturer;
    host::ScreenFrame f;
    EXPECT_TRUE(capturer.init());
    EXPECT_TRUE(capturer.grab(f));
    return media::scale_to_width(f, width);
}

// Mean absolute difference per channel over the whole picture.
double mean_difference(const media::DecodedFrame& got, const host::ScreenFrame& want) {
    if (got.width != want.width || got.height != want.height) return 1e9;
    double sum = 0;
    for (std::uint32_t y = 0; y < got.height; ++y) {
        for (std::uint32_t x = 0; x < got.width; ++x) {
            const std::uint8_t* a = &got.pixels[std::size_t(y) * got.stride + x * 4];
            const std::uint8_t* b = &want.pixels[std::size_t(y) * want.stride + x * 4];
            for (int c = 0; c < 3; ++c) sum += std::abs(int(a[c]) - int(b[c]));
        }
    }
    return sum / (double(got.width) * got.height * 3);
}

bool decode(protocol::ByteView jpeg, media::DecodedFrame& out) {
    return media::decode_jpeg(jpeg, out);
}

class HostVideo : public HostAppTest {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        HostAppTest::SetUp();
        store_settings([](config::AppConfig&) {});
    }
    void TearDown() override {
        HostAppTest::TearDown();
        CoUninitialize();
    }
    PictureWindow picture_;
};

// Frame coordinates (at the sent width) of a screen rectangle.
RECT to_frame(const RECT& r, int frame_w) {
    const int screen_w = GetSystemMetrics(SM_CXSCREEN);
    return {r.left * frame_w / screen_w, r.top * frame_w / screen_w, r.right * frame_w / screen_w,
            r.bottom * frame_w / screen_w};
}

}  // namespace

// What a LAN viewer assembles: frames with their number, a chunk dropped on purpose.
struct LanViewer {
    client::FrameAssembler assembler{decode};
    media::DecodedFrame frame;
    std::vector<std::uint8_t> numbers;  // frame number of every frame completed
    int drop_chunk_of = -1;             // drops chunk 0 of this frame number
    void take(TestPeer& peer) {
        for (const Packet& p : peer.take_all()) {
            if (p.type != type_byte(MessageType::VideoChunk)) continue;
            EXPECT_LE(p.payload.size(), protocol::kVideoChunkSize);
            if (p.payload.size() < 4) continue;
            if (p.payload[1] == drop_chunk_of && p.payload[2] == 0 && p.payload[3] == 0) continue;
            if (assembler.add_chunk(p.payload, frame)) numbers.push_back(p.payload[1]);
        }
    }
};

TEST_F(HostVideo, LanSendsChangesRepairsLossesAndStaysQuietOnAStillScreen) {
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));

    // The first frame loses a datagram: the viewer still gets the picture, from the resend
    // of the unchanged screen about a second later.
    LanViewer viewer;
    viewer.drop_chunk_of = 0;
    ASSERT_TRUE(peer.poll_until(
        [&] {
            viewer.take(peer);
            return !viewer.numbers.empty();
        },
        8000ms));
    EXPECT_NE(viewer.numbers.front(), 0) << "the frame with the dropped datagram completed";
    // LAN frames are at most 960 pixels wide, scaled from the 1920 x 1080 screen.
    EXPECT_EQ(viewer.frame.width, 960u);
    EXPECT_EQ(viewer.frame.height, 540u);
    EXPECT_LT(mean_difference(viewer.frame, screen_at_width(960)), 6.0);

    // A still screen: after the quick copies that follow a change, only the repair resend
    // about once a second (not the paced stream).
    peer.poll_until([&] { return false; }, 1500ms);
    viewer.take(peer);
    viewer.numbers.clear();
    const auto quiet_start = Clock::now();
    peer.poll_until([&] { return false; }, 3000ms);
    viewer.take(peer);
    const double quiet_s = std::chrono::duration<double>(Clock::now() - quiet_start).count();
    EXPECT_GE(viewer.numbers.size(), 1u);
    EXPECT_LE(viewer.numbers.size(), std::size_t(quiet_s) + 2) << "frames on a still screen";

    // A change arrives without any input, as a new frame showing it.
    viewer.numbers.clear();
    picture_.recolour(1, RGB(20, 60, 220));
    const host::ScreenFrame changed = screen_at_width(960);
    ASSERT_TRUE(peer.poll_until(
        [&] {
            viewer.take(peer);
            return !viewer.numbers.empty() && mean_difference(viewer.frame, changed) < 6.0;
        },
        10000ms))
        << viewer.numbers.size() << " frames completed, the last differing by "
        << mean_difference(viewer.frame, changed);
}

// A LAN viewer that asked for regions: keys and regions pasted into them, with the reports a
// client sends (the host holds pictures back while the link has not taken the last one).
struct RegionViewer {
    client::FrameAssembler assembler{decode};
    media::DecodedFrame frame;
    std::optional<protocol::RegionPlacement> base;  // the key pasted into, when there is one
    std::vector<protocol::RegionPlacement> pictures;
    std::uint32_t bytes = 0;
    int whole = 0;  // VideoChunk pictures (none to a client that asked for regions)
    bool need_key = false;
    void take(TestPeer& peer) {
        std::uint8_t newest = 0;
        bool any = false;
        for (const Packet& p : peer.take_all()) {
            if (p.type == type_byte(MessageType::VideoChunk)) ++whole;
            if (p.type != type_byte(MessageType::VideoRegionChunk)) continue;
            EXPECT_LE(p.payload.size(), protocol::kVideoChunkSize);
            bytes += std::uint32_t(p.payload.size() - protocol::kRegionChunkHeaderSize);
            newest = p.payload[1];
            any = true;
            std::vector<std::uint8_t> jpeg;
            protocol::RegionPlacement place;
            if (!assembler.add_region_chunk_jpeg(p.payload, jpeg, place, Clock::now())) continue;
            media::DecodedFrame picture;
            ASSERT_TRUE(decode(jpeg, picture));
            pictures.push_back(place);
            if (place.key) {
                frame = std::move(picture);
                base = place;
            } else if (base && base->base == place.base) {
                EXPECT_TRUE(client::paste_region(frame, picture, place.x, place.y, place.full_width,
                                                 place.full_height));
            }
        }
        if (any || need_key) {
            const protocol::VideoReport report{
                bytes, newest, std::uint8_t(need_key ? protocol::kReportFlagNeedKey : 0), 0};
            need_key = false;
            peer.send(MessageType::VideoReport, protocol::build_video_report(report));
        }
    }
};

TEST_F(HostVideo, LanRegionsGoToAClientThatAsksForThem) {
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));
    // This host says it sends regions; the client asks for them (and adaptive pacing).
    ASSERT_TRUE(peer.send(
        MessageType::StreamSettings,
        {2, protocol::kStreamFlagAdaptiveFps | protocol::kStreamFlagRegions, 0, 0, 0, 0, 0, 0}));
    RegionViewer viewer;
    ASSERT_TRUE(peer.poll_until(
        [&] {
            viewer.take(peer);
            return viewer.base.has_value() &&
                   mean_difference(viewer.frame, screen_at_width(960)) < 6.0;
        },
        10000ms));
    EXPECT_EQ(viewer.frame.width, 960u);
    // A change of one block: a region around it, not the whole picture, pasted into the key.
    viewer.pictures.clear();
    picture_.recolour(1, RGB(20, 60, 220));
    const host::ScreenFrame changed = screen_at_width(960);
    const RECT block = to_frame(kBlocks[1].r, 960);
    ASSERT_TRUE(peer.poll_until(
        [&] {
            viewer.take(peer);
            return mean_difference(viewer.frame, changed) < 6.0;
        },
        10000ms))
        << mean_difference(viewer.frame, changed);
    const auto region = std::find_if(viewer.pictures.begin(), viewer.pictures.end(),
                                     [](const auto& p) { return !p.key; });
    ASSERT_NE(region, viewer.pictures.end()) << "the change came as a key, not a region";
    EXPECT_LE(region->x, block.left);
    EXPECT_LE(region->y, block.top);
    EXPECT_GE(region->x + region->width, block.right);
    EXPECT_GE(region->y + region->height, block.bottom);
    EXPECT_LT(int(region->width) * region->height, 960 * 540 / 2);
    // A client that lost its key asks for one: the next picture is a new key.
    const std::uint8_t old_base = viewer.base->base;
    viewer.need_key = true;
    ASSERT_TRUE(peer.poll_until(
        [&] {
            viewer.take(peer);
            return viewer.base->base != old_base;
        },
        5000ms));
    EXPECT_EQ(viewer.whole, 0);
}

// A screen the host cannot capture: the client is told why, again while it lasts, the host
// keeps trying, and the picture comes once capture works again.
TEST_F(HostVideo, ACaptureThatFailsIsToldToTheClientAndTriedAgain) {
    std::atomic<bool> failing{true};
    std::atomic<int> attempts{0};
    RunningHost host(port_, {}, [&](host::HostApp& app) {
        app.set_screen_grabber([&](host::ScreenFrame& grab, std::string& why) {
            ++attempts;
            if (failing) {
                why = "BitBlt failed: Access is denied.";
                return false;
            }
            host::ScreenCapturer& capturer = host::screen_capturer();
            if (!capturer.initialised() && !capturer.init()) return false;
            return capturer.grab(grab);
        });
    });
    TestPeer peer(host.endpoint());
    ASSERT_NO_FATAL_FAILURE(connect(peer, host));
    const auto notice = peer.wait_for(MessageType::CaptureFailed);
    ASSERT_TRUE(notice);
    EXPECT_EQ(protocol::read_capture_failed(notice->payload), "BitBlt failed: Access is denied.");
    EXPECT_TRUE(peer.wait_for(MessageType::CaptureFailed, 6000ms)) << "not told again";
    EXPECT_GE(attempts.load(), 5) << "not tried again";
    EXPECT_FALSE(peer.wait_for(MessageType::VideoChunk, 10ms));

    failing = false;
    LanViewer viewer;
    EXPECT_TRUE(peer.poll_until(
        [&] {
            viewer.take(peer);
            return !viewer.numbers.empty();
        },
        8000ms));
    peer.take_all();
    EXPECT_TRUE(peer.quiet(MessageType::CaptureFailed, 2500ms)) << "told after it recovered";
}

// The viewer's picture as a client builds it from full and region frames.
struct RelayViewer {
    media::DecodedFrame picture;
    bool take(const net::RelayFrame& f) {
        media::DecodedFrame part;
        if (!media::decode_jpeg(f.data, part)) return false;
        if (!f.region) {
            picture = std::move(part);
            return true;
        }
        return client::paste_region(picture, part, f.x, f.y, f.width, f.height);
    }
};

bool covers(const net::RelayFrame& f, const RECT& r) {
    return f.x <= r.left && f.y <= r.top && f.x + f.region_width >= r.right &&
           f.y + f.region_height >= r.bottom;
}

TEST_F(HostVideo, RelayStreamFollowsTheScreenWithoutInputAndHonoursSettings) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    RunningHost host(port_, relay.endpoint());
    TestPeer peer({kLoopback, relay.endpoint().udp_port});
    StreamClient stream;
    ASSERT_NO_FATAL_FAILURE(connect_through_relay(peer, stream, relay.endpoint()));

    // The session starts with a full frame at MaxWidth (1280).
    RelayViewer viewer;
    const auto full = stream.wait_frame([](const net::RelayFrame& f) { return !f.region; });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 1280);
    EXPECT_EQ(full->height, 720);
    ASSERT_TRUE(viewer.take(*full));
    EXPECT_LT(mean_difference(viewer.picture, screen_at_width(1280)), 6.0);
    // A still screen sends nothing.
    Sleep(300);
    stream.forget();
    Sleep(600);
    EXPECT_EQ(stream.pending(), 0u);

    // A block changes colour with no input at all: a region frame covering it arrives.
    picture_.recolour(1, RGB(20, 60, 220));
    const RECT first = to_frame(kBlocks[1].r, 1280);
    auto region = stream.wait_frame([](const net::RelayFrame& f) { return f.region; });
    ASSERT_TRUE(region);
    EXPECT_EQ(region->width, 1280);
    EXPECT_EQ(region->height, 720);
    EXPECT_TRUE(covers(*region, first));
    ASSERT_TRUE(viewer.take(*region));
    EXPECT_LT(mean_difference(viewer.picture, screen_at_width(1280)), 6.0);

    // A second change elsewhere: one region covering both changes since the full frame, so
    // a viewer that shows only the newest frame of a burst still shows both.
    picture_.recolour(0, RGB(250, 140, 200));
    const RECT second = to_frame(kBlocks[0].r, 1280);
    region =
        stream.wait_frame([&](const net::RelayFrame& f) { return f.region && covers(f, second); });
    ASSERT_TRUE(region);
    EXPECT_TRUE(covers(*region, first));
    ASSERT_TRUE(viewer.take(*region));
    EXPECT_LT(mean_difference(viewer.picture, screen_at_width(1280)), 6.0);

    // Most of the screen changes: a full frame instead of a region.
    picture_.recolour(-1, RGB(90, 30, 30));
    const auto whole = stream.wait_frame([](const net::RelayFrame& f) { return !f.region; });
    ASSERT_TRUE(whole);
    ASSERT_TRUE(viewer.take(*whole));
    EXPECT_LT(mean_difference(viewer.picture, screen_at_width(1280)), 6.0);

    // New viewer settings force a keyframe at the new width.
    stream.forget();
    ASSERT_TRUE(peer.send(MessageType::StreamSettings, {2, 2, 0x00, 0x05, 50, 0, 0x20, 0x03}));
    const auto narrow = stream.wait_frame([](const net::RelayFrame& f) { return !f.region; });
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow->width, 800);
    EXPECT_EQ(narrow->height, 450);
}

TEST_F(HostVideo, WithTheRelayStreamDownNoVideoChunkIsSent) {
    // The peer stands where the relay's UDP port is; the relay's TCP ports are closed.
    TestPeer peer({kLoopback, port_});
    relay::RelayEndpoint fake;
    fake.host = kLoopback;
    fake.udp_port = peer.channel().bound_port();
    fake.signaling_port = free_udp_port();
    fake.video_port = fake.signaling_port;
    RunningHost host(port_, fake);
    ASSERT_TRUE(relay_handshake(peer));
    peer.drain(2500ms);
    EXPECT_TRUE(host.app().session_active());
    EXPECT_EQ(peer.video_chunks(), 0u);
}

TEST_F(HostVideo, AStreamClosedByTheRelayIsReopenedWithAKeyframe) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    RunningHost host(port_, relay.endpoint());
    TestPeer peer({kLoopback, relay.endpoint().udp_port});
    StreamClient stream;
    ASSERT_NO_FATAL_FAILURE(connect_through_relay(peer, stream, relay.endpoint()));
    ASSERT_TRUE(stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }));

    // A newer host-side connection for the session makes the relay close the host's stream
    // (the test runs on the host's address, so the relay takes it for the host).
    // The host notices on its next look at the screen (it need not wait for the viewer), so
    // its keyframe may come while the newcomer is still there: count frames from here on.
    const relay::RelayEndpoint r = relay.endpoint();
    stream.forget();
    net::RelayStream newcomer;
    ASSERT_TRUE(
        newcomer.connect({r.host, r.video_port}, r.video_port, protocol::StreamRole::Host, kHostId, r.signaling_port));
    Sleep(300);
    newcomer.close();

    // The host reconnects and starts over with a keyframe (a pointer action at the latest).
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_mouse_move(20, 20)));
    const auto key = stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }, 8000ms);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->width, 1280);
    EXPECT_TRUE(host.app().session_active());
}
