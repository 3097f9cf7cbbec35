/*
 * Runs a real client inside the test process and gives tests both ends of it: the datagrams it
 * exchanges with a simulated host and the pixels its window puts on the screen. TestPeer has no
 * thread of its own, so packets reach its queue only while next(), collect() or drain() polls the
 * channel. RunningClient runs the client on a second thread, which place_viewer() relies on to
 * handle window messages. RelayProcess picks its port in start(), so its endpoint means nothing
 * before that.
 */
#include "client_test_support.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <objbase.h>

#include <cstdlib>
#include <random>

#include "config/app_config.h"
#include "media/jpeg_encode_win.h"
#include "platform/wide_text_win.h"
#include "render/viewer_window_win.h"
#include "secure/secure_wire.h"
#include "support/desktop_window_win.h"

namespace kelu::client_test {

TestPeer::TestPeer() : channel_(0, 0) {
    // A port of 0 below makes every test that needs this peer fail visibly.
    if (!channel_.bind_local()) return;
    port_ = channel_.bound_port();
    // The handler keeps a pointer to this peer, so the object must stay where it was built.
    channel_.set_handler([this](const protocol::ParsedPacket& p, const net::Endpoint& from) {
        // Without a session channel a Sealed datagram falls through and is recorded as it came,
        // under kTypeSealed.
        if (p.header.type == secure::kTypeSealed && sealing_) {
            if (const auto opened = sealing_->open_datagram(p.datagram)) {
                packets_.push_back({opened->inner_type,
                                    Bytes(opened->payload.begin(), opened->payload.end()), from,
                                    Clock::now(), true});
            }
            return;
        }
        packets_.push_back(
            {p.header.type, Bytes(p.payload.begin(), p.payload.end()), from, Clock::now()});
    });
}

bool TestPeer::send(MessageType type, const Bytes& payload, std::uint16_t channel) {
    if (!sealing_) return send_clear(type, payload, channel);
    return channel_.send_sealed(
        static_cast<std::uint8_t>(type), payload, 0, channel,
        [this](const protocol::PacketBuilder& header, std::uint8_t inner, protocol::ByteView data) {
            return sealing_->seal_datagram(header, inner, data);
        });
}

bool TestPeer::send_clear(MessageType type, const Bytes& payload, std::uint16_t channel) {
    return channel_.send_message(static_cast<std::uint8_t>(type), payload, 0, channel);
}

// The queue is searched before the clock is read, so a packet already waiting is returned even
// with a zero time-out, and one from the last poll is not missed. The oldest match goes first;
// other types stay queued for later calls.
std::optional<Packet> TestPeer::next(MessageType type, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (auto it = packets_.begin(); it != packets_.end(); ++it) {
            if (it->type == static_cast<std::uint8_t>(type)) {
                Packet p = std::move(*it);
                packets_.erase(it);
                return p;
            }
        }
        if (Clock::now() >= deadline) return std::nullopt;
        channel_.poll_one(5);
    }
}

// Runs for the whole period even if a match comes early. Matches queued before the call are
// included, in order of arrival.
std::vector<Packet> TestPeer::collect(MessageType type, std::chrono::milliseconds period) {
    const auto deadline = Clock::now() + period;
    while (Clock::now() < deadline) channel_.poll_one(5);
    std::vector<Packet> out;
    for (auto it = packets_.begin(); it != packets_.end();) {
        if (it->type == static_cast<std::uint8_t>(type)) {
            out.push_back(std::move(*it));
            it = packets_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

void TestPeer::drain(std::chrono::milliseconds period) {
    const auto deadline = Clock::now() + period;
    while (Clock::now() < deadline) channel_.poll_one(5);
    packets_.clear();
}

RunningClient::RunningClient(std::string host_address, std::uint16_t host_port,
                             relay::RelayEndpoint relay, std::string target_id)
    : app_(std::move(host_address), host_port, std::move(relay), std::move(target_id)) {
    // Started in the constructor body, when app_ and both atomics already exist for the new thread
    // to use.
    thread_ = std::thread([this] {
        // The result is stored before done_, so whoever sees done_ set reads 0 or 1 and not the
        // initial -1.
        result_.store(app_.run() ? 0 : 1);
        done_.store(true);
    });
}

RunningClient::~RunningClient() {
    // The stop request must come before the join, which otherwise waits for a run() that nobody
    // told to end.
    app_.request_stop();
    thread_.join();
}

std::optional<int> RunningClient::wait_for_end(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done_.load() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // Read again after the loop, so a run that ends right at the deadline still counts.
    if (!done_.load()) return std::nullopt;
    return result_.load();
}

RelayProcess::~RelayProcess() {
    if (process_.hProcess != nullptr) {
        TerminateProcess(process_.hProcess, 0);
        // TerminateProcess only starts the termination; the wait gives the relay up to five
        // seconds to be gone.
        WaitForSingleObject(process_.hProcess, 5000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
}

relay::RelayEndpoint RelayProcess::endpoint() const {
    return relay::make_relay_endpoint("127.0.0.1", port_);
}

// Tries up to five random ports, but gives up at once if the process cannot be created. Call it
// once per object, since process_ holds a single relay.
bool RelayProcess::start() {
    std::string exe = KELU_RELAY_EXE;  // a path of the build machine, reached through drive Z:
    for (char& c : exe) {
        if (c == '/') c = '\\';
    }
    // Only a path without a drive letter gets the prefix: /build/relay.exe has become
    // \build\relay.exe and ends as Z:\build\relay.exe, while C:/build/relay.exe just has its
    // slashes turned.
    if (!exe.empty() && exe[0] == '\\') exe = "Z:" + exe;
    static const bool winsock_ready = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!winsock_ready) return false;
    std::mt19937 rng(std::random_device{}());
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(21000, 39000)(rng));
        std::wstring command = L"\"" + platform::to_wide(exe) + L"\" --bind 127.0.0.1 --port " +
                               std::to_wstring(port_) + L" --summary 0";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        // CreateProcessW may write into the command line, so it gets the string's own mutable
        // buffer. With no application name given, the quotes keep a path with spaces in one piece.
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &process_)) {
            return false;
        }
        // Up when its signaling port takes a connection; gone early when a port was taken.
        for (int i = 0; i < 200; ++i) {
            // A relay that has already exited ends the wait at once; otherwise 200 tries with 50
            // ms pauses allow at least ten seconds.
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_OBJECT_0) break;
            SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            // The signaling port lies one below the port given on the command line: 20999 for
            // 21000.
            a.sin_port = htons(static_cast<u_short>(port_ - 1));
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            closesocket(s);
            if (up) return true;
            Sleep(50);
        }
        TerminateProcess(process_.hProcess, 0);
        WaitForSingleObject(process_.hProcess, 5000);
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
        // Cleared so that the destructor does not close these handles a second time when no later
        // attempt succeeds.
        process_ = {};
    }
    return false;
}

namespace {

// Asks colour_at for each pixel, or uses solid throughout when it is null. A failed encoding is
// recorded as a test failure, but the test carries on.
Bytes encode(int width, int height, Rgb (*colour_at)(int, int, int, int), Rgb solid) {
    // The imaging component needs COM on the test's own thread: the client's threads keep
    // their apartments to themselves.
    static thread_local const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    (void)com;
    media::ScreenFrame f;
    f.width = static_cast<std::uint32_t>(width);
    f.height = static_cast<std::uint32_t>(height);
    f.stride = f.width * 4;
    f.pixels.resize(std::size_t{f.stride} * f.height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour_at ? colour_at(x, y, width, height) : solid;
            // Rows are packed at four bytes a pixel, blue first: in a picture 640 wide the stride
            // is 2560, so pixel (10, 2) starts at 2 * 2560 + 40 = 5160.
            std::uint8_t* p = f.pixels.data() + std::size_t(y) * f.stride + std::size_t(x) * 4;
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
            p[3] = 255;
        }
    }
    Bytes jpeg;
    if (!media::encode_jpeg(f, 90, jpeg)) ADD_FAILURE() << "test picture not encoded";
    return jpeg;
}

}  // namespace

Bytes quadrant_jpeg(int width, int height) {
    return encode(width, height,
                  [](int x, int y, int w, int h) {
                      // Halves are rounded down, so with an odd width of 5 columns 0 and 1 are
                      // left and 2 to 4 are right.
                      const bool right = x >= w / 2;
                      const bool bottom = y >= h / 2;
                      return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
                  },
                  {});
}

Bytes solid_jpeg(int width, int height, Rgb colour) {
    return encode(width, height, nullptr, colour);
}

std::optional<Rgb> shown_at(client::ClientApp& app, int rx, int ry) {
    render::ViewerWindow& viewer = app.viewer();
    const auto [pw, ph] = viewer.picture_size();
    const render::ViewRect dest = viewer.dest_rect();
    const HWND hwnd = static_cast<HWND>(viewer.window_handle());
    // Before a window and a picture exist there is nothing to read, and a zero picture size would
    // divide by zero below.
    if (hwnd == nullptr || pw <= 0 || ph <= 0 || dest.width <= 0 || dest.height <= 0) {
        return std::nullopt;
    }
    // Aims at the middle of the remote pixel, scaled to the drawn rectangle. With a picture 640
    // wide drawn 1280 wide from x = 10, rx = 100 gives 10 + 201 * 1280 / 1280 = 211. The 64-bit
    // factor keeps the product from overflowing.
    POINT p{static_cast<LONG>(dest.x + (std::int64_t{rx} * 2 + 1) * dest.width / (2 * pw)),
            static_cast<LONG>(dest.y + (std::int64_t{ry} * 2 + 1) * dest.height / (2 * ph))};
    ClientToScreen(hwnd, &p);
    // This is the device context of the whole screen, hence the conversion to screen coordinates;
    // a window lying on top would be read instead.
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    if (c == CLR_INVALID) return std::nullopt;
    return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)};
}

// Each channel is compared by itself, which leaves room for JPEG loss. At tolerance 40, (220, 30,
// 10) passes for red, but (210, 0, 0) is 45 off and fails.
bool similar(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

bool place_viewer(client::ClientApp& app, int width, int height) {
    const HWND hwnd = static_cast<HWND>(app.viewer().window_handle());
    if (hwnd == nullptr) return false;
    // The client thread pumps the window meanwhile.
    test::unmap_maximised(hwnd);
    test::place_plain(hwnd, width, height);
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
        RECT c{};
        GetClientRect(hwnd, &c);
        // Both the system's client area and the viewer's own width must agree, since the client
        // thread may handle the resize later than the system reports it.
        if (c.right == width && c.bottom == height && app.viewer().client_width() == width) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool wait_shown(client::ClientApp& app, int rx, int ry, Rgb want,
                std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // No reading yet, for example before the first picture, counts as not shown and is tried
        // again.
        const auto got = shown_at(app, rx, ry);
        if (got && similar(*got, want)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The tests' host peer does not repair chunks, so its acknowledgement carries no flags.
Bytes hello_ack(const std::string& host_id) {
    return protocol::build_hello_ack(host_id, own_id(), 0);
}

bool send_chunks(TestPeer& host, const Bytes& jpeg, int width, int height, std::uint8_t frame) {
    // The sizes are narrowed to 16 bits, so they must lie between 0 and 65535.
    return protocol::for_each_video_chunk(
        jpeg, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), frame,
        [&](protocol::ByteView chunk) {
            // Going through send() means the chunks are sealed as soon as the peer has a session
            // channel.
            return host.send(MessageType::VideoChunk, Bytes(chunk.begin(), chunk.end()),
                             protocol::kChannelVideo);
        });
}

std::string own_id() {
    // The lambda returns a copy, so the string stays valid after read() has ended.
    return config::app_config().read([](const config::AppConfig& c) { return c.KeluId; });
}

}  // namespace kelu::client_test
