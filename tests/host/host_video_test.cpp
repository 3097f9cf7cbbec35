// The host's screen reaching a controller: video chunks on the LAN, full and region frames
// over a real kelu-relay. The screen shows a picture painted by a window of the test.
#include <gtest/gtest.h>

#include <objbase.h>

#include <cmath>

#include "client/frame_assembler.h"
#include "media/jpeg_decode_win.h"
#include "host/capture_win.h"
#include "host/host_session_support.h"
#include "media/scale.h"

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
        HBRUSH back = CreateSolidBrush(RGB(40, 40, 60));
        FillRect(dc, &all, back);
        DeleteObject(back);
        for (const Block& b : kBlocks) {
            HBRUSH brush = CreateSolidBrush(b.colour);
            FillRect(dc, &b.r, brush);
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

class HostVideo : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        session::outbound_session_active = false;
        session::client_stop_requested = false;
        port_ = free_udp_port();
        ASSERT_NE(port_, 0);
        store_settings([](config::AppConfig&) {});
    }
    void TearDown() override {
        test::reset_program_registry();
        CoUninitialize();
    }
    std::uint16_t port_ = 0;
    PictureWindow picture_;
};

// Frame coordinates (at the sent width) of a screen rectangle.
RECT to_frame(const RECT& r, int frame_w) {
    const int screen_w = GetSystemMetrics(SM_CXSCREEN);
    return {r.left * frame_w / screen_w, r.top * frame_w / screen_w, r.right * frame_w / screen_w,
            r.bottom * frame_w / screen_w};
}

}  // namespace

TEST_F(HostVideo, LanChunksCarryTheScreenAtThePacedRate) {
    RunningHost host(port_);
    TestPeer peer(host.endpoint());
    ASSERT_TRUE(peer.hello());
    ASSERT_TRUE(peer.wait_for(MessageType::HelloAck));

    client::FrameAssembler assembler(decode);
    media::DecodedFrame frame, first;
    int frames = 0;
    const auto start = Clock::now();
    peer.poll_until(
        [&] {
            for (const Packet& p : peer.take_all()) {
                if (p.type != type_byte(MessageType::VideoChunk)) continue;
                EXPECT_LE(p.payload.size(), protocol::kVideoChunkSize);
                if (assembler.add_chunk(p.payload, frame)) {
                    if (frames++ == 0) first = frame;
                }
            }
            return frames >= 4;
        },
        8000ms);
    const auto elapsed = Clock::now() - start;
    ASSERT_GE(frames, 4) << "complete frames in " << std::chrono::duration<double>(elapsed).count()
                         << " s";
    // LAN frames are at most 960 pixels wide, scaled from the 1920 x 1080 screen.
    EXPECT_EQ(first.width, 960u);
    EXPECT_EQ(first.height, 540u);
    const host::ScreenFrame want = screen_at_width(960);
    // Quality 35 on flat blocks: a few levels of difference on average.
    EXPECT_LT(mean_difference(frame, want), 6.0);
}

TEST_F(HostVideo, RelayStreamSendsFullFramesRegionsAroundThePointerAndHonoursSettings) {
    RelayProcess relay;
    ASSERT_TRUE(relay.start());
    RunningHost host(port_, relay.endpoint());
    TestPeer peer({kLoopback, relay.endpoint().udp_port});
    ASSERT_TRUE(relay_handshake(peer));
    StreamClient stream;
    ASSERT_TRUE(stream.open(relay.endpoint()));

    // The session starts with a full frame at MaxWidth (1280).
    const auto full = stream.wait_frame([](const net::RelayFrame& f) { return !f.region; });
    ASSERT_TRUE(full);
    EXPECT_EQ(full->width, 1280);
    EXPECT_EQ(full->height, 720);
    media::DecodedFrame pixels;
    ASSERT_TRUE(media::decode_jpeg(full->data, pixels));
    EXPECT_LT(mean_difference(pixels, screen_at_width(1280)), 6.0);
    // Then nothing until the viewer acts.
    stream.forget();
    Sleep(400);
    EXPECT_EQ(stream.pending(), 0u);

    // A move and a press over the light-grey panel: a region frame that covers the panel.
    const RECT panel = to_frame(kPanel, 1280);
    const int px = (panel.left + panel.right) / 2, py = (panel.top + panel.bottom) / 2;
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_mouse_move(px, py)));
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_mouse_button(px, py, 0, true)));
    const auto region = stream.wait_frame([](const net::RelayFrame& f) { return f.region; });
    ASSERT_TRUE(region);
    EXPECT_EQ(region->width, 1280);
    EXPECT_EQ(region->height, 720);
    EXPECT_LE(region->x, panel.left + 1);
    EXPECT_LE(region->y, panel.top + 1);
    EXPECT_GE(region->x + region->region_width, panel.right - 1);
    EXPECT_GE(region->y + region->region_height, panel.bottom - 1);
    EXPECT_LE(region->region_width, panel.right - panel.left + 8);
    EXPECT_LE(region->region_height, panel.bottom - panel.top + 8);
    ASSERT_TRUE(media::decode_jpeg(region->data, pixels));
    EXPECT_EQ(pixels.width, region->region_width);

    // The release asks for a full frame.
    stream.forget();
    ASSERT_TRUE(
        peer.send(MessageType::InputEvents, protocol::build_mouse_button(px, py, 0, false)));
    EXPECT_TRUE(stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }));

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
    ASSERT_TRUE(relay_handshake(peer));
    StreamClient stream;
    ASSERT_TRUE(stream.open(relay.endpoint()));
    ASSERT_TRUE(stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }));

    // A newer host-side connection for the session makes the relay close the host's stream
    // (the test runs on the host's address, so the relay takes it for the host).
    const relay::RelayEndpoint r = relay.endpoint();
    net::RelayStream newcomer;
    ASSERT_TRUE(
        newcomer.connect({r.host, r.video_port}, r.video_port, 'H', kHostId, r.signaling_port));
    Sleep(300);
    newcomer.close();
    stream.forget();

    // The next pointer action finds the stream closed: the host reconnects and starts over
    // with a keyframe.
    ASSERT_TRUE(peer.send(MessageType::InputEvents, protocol::build_mouse_move(20, 20)));
    const auto key = stream.wait_frame([](const net::RelayFrame& f) { return !f.region; }, 8000ms);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->width, 1280);
    EXPECT_TRUE(host.app().session_active());
}
