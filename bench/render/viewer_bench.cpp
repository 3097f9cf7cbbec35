// Cost of the viewer's per-frame work under Wine: present() (one copy under the picture lock,
// on the video thread) against a plain copy of the same bytes, and one full paint (copy out,
// back buffer, stretch, blit) for each view mode.
//   viewer_bench [--rounds N]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "render/viewer_window_win.h"

using namespace kelu;
using Clock = std::chrono::steady_clock;

namespace {

// Both figures come from one sorted set of samples. The minimum shows the cost with the least
// disturbance, while the median is not moved by a few slow rounds.
struct Timing {
    double median_ms;
    double min_ms;
};

template <class F>
Timing time_it(int rounds, F&& fn) {
    // One call outside the clock, so that first-use costs such as page faults and cold caches stay
    // out of the samples.
    fn();
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // Needs at least one round, which main ensures by raising the count to 3 or more. With an even
    // count this is the upper of the two middle samples: 40 rounds give index 20, the 21st
    // fastest.
    return {ms[ms.size() / 2], ms.front()};
}

// Builds a tightly packed picture of 4 bytes per pixel with no row padding, so 1280 x 720 gives a
// stride of 5120 and 3,686,400 bytes.
media::DecodedFrame picture(std::uint32_t w, std::uint32_t h) {
    media::DecodedFrame f;
    f.width = w;
    f.height = h;
    f.stride = w * 4;
    f.pixels.resize(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < f.pixels.size(); ++i) {
        // The multiplication comes before the shift, and the cast keeps bits 24 to 31 of the
        // product. Index 0 gives 0x00, 1 gives 0x9E and 2 gives 0x3C, so the content varies but is
        // the same in every run.
        f.pixels[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    }
    return f;
}

// Pumps several times because handling one message can post another. Leftover window messages
// would otherwise be handled inside a later measurement.
void drain(render::ViewerWindow& v) {
    for (int i = 0; i < 5; ++i) v.pump_messages();
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 40;
    // Stopping one short of the end keeps argv[i + 1] valid, so a trailing --rounds without a
    // value is ignored. Text that is no number reads as 0 and becomes 3.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--rounds") rounds = std::max(3, std::atoi(argv[i + 1]));
    }
    config::AppConfig cfg;
    cfg.KeyboardCapture = false;
    config::app_config().replace(cfg);
    render::ViewerWindow viewer;
    if (!viewer.create_window("KeluDesk Viewer", 1280, 720)) {
        std::printf("viewer window could not be created\n");
        return 1;
    }
    HWND w = static_cast<HWND>(viewer.window_handle());
    drain(viewer);
    std::printf("viewer client area %d x %d, %d rounds, median (fastest) ms\n",
                viewer.client_width(), viewer.client_height(), rounds);

    const struct {
        config::ViewMode mode;
        const char* name;
    } modes[] = {{config::ViewMode::Shrink, "shrink"},
                 {config::ViewMode::Original, "original"},
                 {config::ViewMode::Stretch, "stretch"}};
    for (const auto& [pw, ph] : {std::pair{1280u, 720u}, std::pair{1920u, 1080u}}) {
        const media::DecodedFrame frame = picture(pw, ph);
        std::vector<std::uint8_t> plain(frame.pixels.size());
        // The baseline moves the same number of bytes into memory allocated beforehand, so the
        // ratio printed below shows what present() costs beyond the copy.
        const Timing copy =
            time_it(rounds, [&] { std::memcpy(plain.data(), frame.pixels.data(), plain.size()); });
        const Timing present = time_it(rounds, [&] { viewer.present(frame); });
        std::printf("%ux%u present      %7.3f (%7.3f)   plain copy %7.3f (%7.3f)   ratio %.2f\n",
                    pw, ph, present.median_ms, present.min_ms, copy.median_ms, copy.min_ms,
                    present.median_ms / copy.median_ms);
        for (const auto& m : modes) {
            // The new mode needs a relayout, and the messages that causes are drained here so that
            // they do not count towards the first paint.
            config::app_config().update([&](config::AppConfig& c) { c.ViewMode = m.mode; });
            viewer.relayout();
            drain(viewer);
            // One paint: invalidate, then have WM_PAINT handled at once.
            const Timing paint = time_it(rounds, [&] {
                // UpdateWindow sends WM_PAINT straight to the window procedure and returns when it
                // is handled, but does nothing if no area is invalid. Without this call before it,
                // the rounds would time no painting.
                InvalidateRect(w, nullptr, FALSE);
                UpdateWindow(w);
            });
            std::printf("%ux%u paint %-8s %7.3f (%7.3f)\n", pw, ph, m.name, paint.median_ms,
                        paint.min_ms);
        }
        // present() while the client thread paints continuously: what the video thread pays.
        std::atomic<bool> stop{false};
        // This thread only marks the window as invalid. The painting itself happens on the main
        // thread, which owns the window, inside pump_messages() below. The view mode is still
        // Stretch, the last one of the loop above.
        std::thread painter_feed([&] {
            while (!stop) {
                InvalidateRect(w, nullptr, FALSE);
                Sleep(1);
            }
        });
        // Written by the video thread alone and read here only after its join, so it needs no
        // lock.
        std::vector<double> ms;
        std::atomic<bool> video_done{false};
        std::thread video([&] {
            for (int i = 0; i < rounds; ++i) {
                const auto t0 = Clock::now();
                viewer.present(frame);
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                Sleep(5);
            }
            video_done = true;
        });
        // The main thread has to keep pumping while the samples are taken. Waiting in join()
        // instead would stop the painting, and present() would be timed without contention.
        while (!video_done) {
            viewer.pump_messages();
            Sleep(1);
        }
        video.join();
        // Stopped only after the video thread has ended, so invalidation goes on through the last
        // sample.
        stop = true;
        painter_feed.join();
        std::sort(ms.begin(), ms.end());
        std::printf("%ux%u present while painting %7.3f median, %7.3f worst\n", pw, ph,
                    ms[ms.size() / 2], ms.back());
    }
    viewer.destroy_window();
    return 0;
}
