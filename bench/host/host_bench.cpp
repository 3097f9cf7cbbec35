// A real HostApp on this machine's screen, driven over loopback by a controller made of the
// program's own pieces. Prints, for the LAN path, frames per second, bytes per frame and the
// time split of one frame (capture, scale, encode, send) and the cost of a look at a still
// screen; for the relay-stream path (through a real kelu-relay), the time from a change on the
// screen to its frame, with no input and with a press, and region bytes against full-frame bytes.
//   host_bench [--seconds N] [--clicks N] [--log 1]
// Run it under Wine on an Xvfb screen of the size to measure (run_host_bench.sh does both).
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "settings/settings_store_win.h"
#include "host/capture_win.h"
#include "host/desktop_picture.h"
#include "host/host_app_win.h"
#include "host/screen_changes.h"
#include "media/jpeg_encode_win.h"
#include "host/relay_process_win.h"
#include "media/scale.h"
#include "log/log.h"
#include "net/relay_stream.h"
#include "net/udp_channel.h"
#include "protocol/messages.h"

using namespace kelu;
using Clock = std::chrono::steady_clock;
using protocol::MessageType;

namespace {

constexpr const char* kHostId = "123456789";
constexpr const char* kClientId = "111222333";

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A window over the whole screen showing the synthetic desktop (title bars, toolbars, a
// dialog, text pages, a wallpaper), so the encoder sees a realistic picture.
class DesktopWindow {
public:
    DesktopWindow() {
        w_ = GetSystemMetrics(SM_CXSCREEN);
        h_ = GetSystemMetrics(SM_CYSCREEN);
        picture_ = test::desktop_picture(std::uint32_t(w_), std::uint32_t(h_));
        thread_ = std::thread([this] { loop(); });
        while (!ready_) Sleep(5);
        Sleep(300);
    }
    ~DesktopWindow() {
        PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    const test::DesktopLayout layout() const { return test::desktop_layout(w_, h_); }
    // Paints a box straight onto the window: a change on the screen that no input caused.
    void mark(const host::Rect& r, COLORREF colour) {
        HDC dc = GetDC(window_);
        HBRUSH brush = CreateSolidBrush(colour);
        const RECT box{r.x, r.y, r.x + r.w, r.y + r.h};
        FillRect(dc, &box, brush);
        DeleteObject(brush);
        GdiFlush();
        ReleaseDC(window_, dc);
    }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<DesktopWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg == WM_NCCREATE) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              LONG_PTR(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        } else if (msg == WM_PAINT && self) {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = self->w_;
            info.bmiHeader.biHeight = -self->h_;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            info.bmiHeader.biCompression = BI_RGB;
            SetDIBitsToDevice(dc, 0, 0, self->w_, self->h_, 0, 0, 0, self->h_,
                              self->picture_.pixels.data(), &info, DIB_RGB_COLORS);
            EndPaint(hwnd, &ps);
            return 0;
        } else if (msg == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    void loop() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KeluHostBenchDesktop";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"desktop", WS_POPUP, 0, 0, w_,
                                  h_, nullptr, nullptr, wc.hInstance, this);
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
        ready_ = true;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }
    int w_ = 0, h_ = 0;
    host::ScreenFrame picture_;
    HWND window_ = nullptr;
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

// The controller's datagram end: every packet goes to `on_packet` on the polling thread.
struct Peer {
    explicit Peer(net::Endpoint to) : channel(1, 0) {
        if (!channel.bind_local()) std::fprintf(stderr, "host_bench: no local UDP port\n");
        channel.set_peer(to);
    }
    bool send(MessageType t, const protocol::Bytes& payload = {}) {
        return channel.send_message(std::uint8_t(t), payload, 0, protocol::kChannelSession);
    }
    // Polls until `done` or the time-out.
    bool poll_until(const std::function<bool()>& done, double timeout_ms) {
        const auto t0 = Clock::now();
        while (!done()) {
            if (ms_since(t0) > timeout_ms) return false;
            channel.poll_one(5);
        }
        return true;
    }
    net::UdpChannel channel;
};

std::uint16_t free_port() {
    net::UdpChannel probe(1, 0);
    if (!probe.bind_local()) return 0;
    return probe.bound_port();
}

void store_settings() {
    config::AppConfig c;
    c.KeluId = kHostId;
    c.InteractiveAccess = config::AccessPolicy::AutoAccept;
    // The bench speaks the clear protocol, as an older client would: it measures the video
    // path, not the handshake.
    c.UnencryptedPeers = config::UnencryptedPeers::Allow;
    c.UseRelay = false;
    if (!config::save_settings(c)) std::fprintf(stderr, "host_bench: settings not saved\n");
    config::app_config().replace(c);
}

// The per-frame work of the LAN path done step by step on this thread, with the same calls
// and reused buffers as the host's video thread.
void lan_split(int rounds) {
    host::ScreenCapturer& capturer = host::screen_capturer();
    if (!capturer.initialised() && !capturer.init()) {
        std::printf("  capture unavailable\n");
        return;
    }
    Peer sink({"127.0.0.1", free_port()});  // nobody listens: the sends are what is timed
    host::ScreenFrame grabbed, scaled;
    std::vector<std::uint8_t> jpeg;
    host::ScreenFrame previous;
    std::vector<double> t_capture, t_compare, t_scale, t_encode, t_send;
    std::uint32_t width = std::min<std::uint32_t>(960, std::uint32_t(capturer.width()));
    std::uint8_t frame_id = 0;
    for (int i = 0; i < rounds + 1; ++i) {
        auto t0 = Clock::now();
        if (!capturer.grab(grabbed)) continue;
        const double c = ms_since(t0);
        // The still screen's worst case: every tile compared to the end.
        t0 = Clock::now();
        const bool same = host::changed_box(previous, grabbed).empty();
        const double k = ms_since(t0);
        if (!same) previous = grabbed;
        t0 = Clock::now();
        const host::ScreenFrame* frame = &grabbed;
        if (width < grabbed.width) {
            media::scale_to_width_into(grabbed, width, scaled);
            frame = &scaled;
        }
        const double s = ms_since(t0);
        t0 = Clock::now();
        jpeg.clear();
        if (!media::encode_jpeg(*frame, 35, jpeg)) continue;
        const double e = ms_since(t0);
        t0 = Clock::now();
        protocol::for_each_video_chunk(jpeg, std::uint16_t(frame->width),
                                       std::uint16_t(frame->height), frame_id++,
                                       [&](protocol::ByteView chunk) {
                                           sink.channel.send_message(16, chunk, 1, 8);
                                           return true;
                                       });
        const double d = ms_since(t0);
        if (i == 0) continue;  // warm-up
        t_capture.push_back(c);
        if (same) t_compare.push_back(k);
        t_scale.push_back(s);
        t_encode.push_back(e);
        t_send.push_back(d);
    }
    const double c = median(t_capture), s = median(t_scale), e = median(t_encode),
                 d = median(t_send), all = c + s + e + d;
    std::printf("  time split of one LAN frame (median of %d, %ux%u -> %u wide, quality 35):\n",
                rounds, unsigned(capturer.width()), unsigned(capturer.height()), unsigned(width));
    std::printf("    capture (GDI BitBlt, platform)   %8.2f ms  %5.1f %%\n", c, 100 * c / all);
    std::printf("    scale   (ours)                   %8.2f ms  %5.1f %%\n", s, 100 * s / all);
    std::printf("    encode  (WIC JPEG, platform)     %8.2f ms  %5.1f %%\n", e, 100 * e / all);
    std::printf("    send    (chunking + sendto, ours)%8.2f ms  %5.1f %%\n", d, 100 * d / all);
    std::printf("    ours %.2f ms against the platform's %.2f ms (%.1f %% of the frame)\n", s + d,
                c + e, 100 * (s + d) / all);
    const double k = median(t_compare);
    std::printf(
        "  a look at a still screen: capture %.2f ms (platform) + tile compare %.2f ms "
        "(ours, %.1f %%)\n",
        c, k, c + k > 0 ? 100 * k / (c + k) : 0.0);
}

void lan_path(double seconds) {
    const std::uint16_t port = free_port();
    host::HostApp app(port, {});
    std::thread runner([&] { app.run(); });
    Peer peer({"127.0.0.1", port});
    bool acked = false;
    int frames = 0;       // frames whose every chunk arrived
    int frames_seen = 0;  // frames of which at least one chunk arrived
    std::size_t frame_bytes = 0;
    // Counted per frame number without the viewer's 120 ms age limit: on a loaded machine the
    // viewer-side limit would measure the controller, not the host.
    int current = -1;
    std::size_t chunks = 0;
    Clock::time_point first{};
    peer.channel.set_handler([&](const protocol::ParsedPacket& p, const net::Endpoint&) {
        if (p.header.type == std::uint8_t(MessageType::HelloAck)) acked = true;
        if (p.header.type != std::uint8_t(MessageType::VideoChunk)) return;
        const auto chunk = protocol::read_video_chunk(p.payload);
        if (!chunk) return;
        if (chunk->frame_number != current) {
            current = chunk->frame_number;
            chunks = 0;
            ++frames_seen;
        }
        if (++chunks == chunk->chunk_count) {
            if (frames == 0) first = Clock::now();
            ++frames;
            frame_bytes += chunk->frame_size;
        }
    });
    for (int i = 0; i < 50 && !acked; ++i) {
        peer.send(MessageType::Hello, protocol::build_hello(kHostId, kClientId));
        peer.poll_until([&] { return acked; }, 200);
    }
    const auto start = Clock::now();
    peer.poll_until([&] { return false; }, seconds * 1000);
    const double elapsed = frames > 1 ? ms_since(first) / 1000.0 : ms_since(start) / 1000.0;
    std::printf(
        "  LAN path, host on its own threads (%.0f s): %d frames sent, %d complete, "
        "%.2f frames/s, %.0f bytes/frame (%zu chunks of <= 900 bytes)\n",
        seconds, frames_seen, frames, frames > 1 ? (frames - 1) / elapsed : 0.0,
        frames ? double(frame_bytes) / frames : 0.0,
        frames ? (frame_bytes / frames + 883) / 884 : 0);
    peer.send(MessageType::Bye, protocol::build_bye(0, ""));
    Sleep(100);
    app.stop();
    runner.join();
}

// The client's end of the relay stream, read on its own thread.
struct StreamReader {
    net::RelayStream stream;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::deque<std::pair<net::RelayFrame, Clock::time_point>> frames;
    std::thread thread;
    void start() {
        thread = std::thread([this] {
            while (!stop) {
                net::RelayFrame f;
                if (stream.receive_frame(f, 20)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    frames.push_back({std::move(f), Clock::now()});
                }
            }
        });
    }
    ~StreamReader() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    // The next frame of any kind arriving before the time-out.
    bool next_any(double timeout_ms, net::RelayFrame& out, Clock::time_point& at) {
        const auto t0 = Clock::now();
        while (ms_since(t0) < timeout_ms) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!frames.empty()) {
                    out = std::move(frames.front().first);
                    at = frames.front().second;
                    frames.pop_front();
                    return true;
                }
            }
            Sleep(1);
        }
        return false;
    }
    void forget() {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
    }
    // The first frame of the kind arriving before the time-out; earlier frames are dropped.
    bool next(bool region, double timeout_ms, net::RelayFrame& out, Clock::time_point& at) {
        const auto t0 = Clock::now();
        while (ms_since(t0) < timeout_ms) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                while (!frames.empty()) {
                    auto f = std::move(frames.front());
                    frames.pop_front();
                    if (f.first.region == region) {
                        out = std::move(f.first);
                        at = f.second;
                        return true;
                    }
                }
            }
            Sleep(1);
        }
        return false;
    }
};

void stream_path(int clicks, DesktopWindow& desktop) {
    const test::DesktopLayout layout = desktop.layout();
    host_test::RelayProcess relay;
    if (!relay.start()) {
        std::printf("  relay-stream path: kelu-relay did not start\n");
        return;
    }
    const relay::RelayEndpoint r = relay.endpoint();
    host::HostApp app(free_port(), r);
    std::thread runner([&] { app.run(); });
    Peer peer({"127.0.0.1", r.udp_port});
    bool acked = false;
    peer.channel.set_handler([&](const protocol::ParsedPacket& p, const net::Endpoint&) {
        if (p.header.type == std::uint8_t(MessageType::HelloAck)) acked = true;
    });
    // One Hello at a time with a long wait: a second one crossing a slow answer would count as
    // a reconnect and restart the host's stream under the controller's feet.
    for (int i = 0; i < 5 && !acked; ++i) {
        peer.send(MessageType::Hello, protocol::build_hello(kHostId, kClientId));
        peer.poll_until([&] { return acked; }, 4000);
    }
    StreamReader reader;
    bool open = false;
    for (int i = 0; i < 50 && acked && !open; ++i) {
        open = static_cast<bool>(reader.stream.connect({r.host, r.video_port}, r.video_port,
                                                       kelu::protocol::StreamRole::Client, kHostId,
                                                       r.signaling_port));
        if (!open) Sleep(100);
    }
    if (!open) {
        std::printf("  relay-stream path: no session (%s)\n", acked ? "stream" : "handshake");
        app.stop();
        runner.join();
        return;
    }
    reader.start();
    net::RelayFrame frame;
    Clock::time_point at;
    std::vector<double> full_bytes, region_bytes;
    if (reader.next(false, 10000, frame, at)) full_bytes.push_back(double(frame.data.size()));

    // Boxes painted on the toolbar, the title bar and the dialog: first with no input at all
    // (the host notices on its own timer), then each followed at once by a press on it, in
    // frame coordinates (the host scales the screen to MaxWidth = 1280 on the stream path).
    const int screen_w = GetSystemMetrics(SM_CXSCREEN);
    const double scale = screen_w > 1280 ? 1280.0 / screen_w : 1.0;
    const host::Rect targets[] = {layout.toolbar, layout.title, layout.dialog};
    std::vector<double> no_input, with_input;
    int regions = 0, fulls = 0;
    const auto count = [&](const net::RelayFrame& f) {
        if (f.region) {
            ++regions;
            region_bytes.push_back(double(f.data.size()));
        } else {
            ++fulls;
            full_bytes.push_back(double(f.data.size()));
        }
    };
    for (int i = 0; i < 2 * clicks; ++i) {
        const host::Rect& t = targets[i % 3];
        const host::Rect box{t.x + 20 + (i * 37) % std::max(1, t.w - 80), t.y + 4, 40,
                             std::max(4, std::min(20, t.h - 8))};
        const bool press = i >= clicks;
        Sleep(300);
        reader.forget();
        desktop.mark(box, RGB(40 + (i * 50) % 200, 200 - (i * 30) % 150, (i * 70) % 255));
        const auto sent = Clock::now();
        if (press) {
            const int x = int((box.x + box.w / 2) * scale), y = int((box.y + box.h / 2) * scale);
            peer.send(MessageType::InputEvents, protocol::build_mouse_button(x, y, 0, true));
            peer.send(MessageType::InputEvents, protocol::build_mouse_button(x, y, 0, false));
        }
        if (reader.next_any(3000, frame, at)) {
            (press ? with_input : no_input)
                .push_back(std::chrono::duration<double, std::milli>(at - sent).count());
            count(frame);
        }
    }
    const auto line = [](const char* what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        std::printf(
            "  relay-stream path: %s -> frame: %zu arrived, median %.1f ms, p95 %.1f ms, "
            "max %.1f ms\n",
            what, v.size(), median(v),
            v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)],
            v.empty() ? 0 : v.back());
    };
    line("screen change, no input", no_input);
    line("screen change + press", with_input);
    const double rb = median(region_bytes), fb = median(full_bytes);
    std::printf(
        "    %d region and %d full frames; region median %.0f bytes, full frame median %.0f "
        "bytes: region = %.1f %% of a full frame\n",
        regions, fulls, rb, fb, fb > 0 ? 100 * rb / fb : 0.0);
    peer.send(MessageType::Bye, protocol::build_bye(0, ""));
    Sleep(100);
    app.stop();
    runner.join();
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 8;
    int clicks = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        if (!std::strcmp(argv[i], "--clicks")) clicks = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--log")) log::set_log_enabled(std::atoi(argv[i + 1]) != 0);
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    store_settings();
    std::printf("host_bench: screen %dx%d\n", GetSystemMetrics(SM_CXSCREEN),
                GetSystemMetrics(SM_CYSCREEN));
    DesktopWindow desktop;
    lan_split(20);
    lan_path(seconds);
    stream_path(clicks, desktop);
    CoUninitialize();
    return 0;
}
