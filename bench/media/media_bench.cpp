// Timings of the per-frame media path: capture, scaling (against a plain loop of the same
// formula), JPEG encode and decode, chunking and reassembly.
//   media_bench [--out DIR] [--rounds N]
// The Windows build measures everything; the native build the portable pieces.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/frame_assembler.h"
#include "host/desktop_picture.h"
#include "media/reference_scale.h"
#include "media/scale.h"
#include "host/video_chunks.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>

#include "host/capture_win.h"
#include "media/jpeg_decode_win.h"
#include "media/jpeg_encode_win.h"
#include "render/png_file_win.h"
#endif

using namespace kelu;
using Clock = std::chrono::steady_clock;

namespace {

// Both figures are in milliseconds. The median resists a few slow rounds; the minimum shows the
// round least disturbed by the rest of the machine.
struct Timing {
    double median_ms;
    double min_ms;
};

// Runs `fn` `rounds` times (after one warm-up) and returns median and fastest time.
Timing measure(int rounds, const std::function<void()>& fn) {
    // This untimed call lets buffers that `fn` reuses reach their size first. It also means `fn`
    // runs rounds + 1 times, which matters to callers that count inside it.
    fn();
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    // For 15 rounds this takes index 7, the middle one; for an even count such as 20 it takes
    // index 10, the upper of the two middle times. At least one round is needed, or both reads
    // would be out of range.
    return {ms[ms.size() / 2], ms.front()};
}

void print(const char* what, const Timing& t, const std::string& extra = {}) {
    std::printf("  %-44s median %8.3f ms  min %8.3f ms%s%s\n", what, t.median_ms, t.min_ms,
                extra.empty() ? "" : "  ", extra.c_str());
}

volatile std::uint64_t sink;  // keeps results alive so nothing is optimised away

}  // namespace

int main(int argc, char** argv) {
    std::string out_dir;
    int rounds = 15;
    // An option consumes its value through the extra ++i. One given last, without a value, fails
    // its test and ends in the usage message. A round count that is zero, negative or not a number
    // becomes 1, which `measure` relies on.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out_dir = argv[++i];
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: media_bench [--out DIR] [--rounds N]\n");
            return 1;
        }
    }
#ifdef _WIN32
    // WIC, which does the JPEG work below, is a COM component, so COM is set up on this thread
    // before the first encode.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("media_bench (Windows build), %d rounds per figure\n", rounds);
    {
        host::ScreenCapturer& cap = host::screen_capturer();
        // Without a screen only the capture figure is lost; the rest works on a drawn picture.
        if (cap.init()) {
            media::ScreenFrame shot;
            const Timing t = measure(rounds, [&] { static_cast<void>(cap.grab(shot)); });
            char label[64];
            std::snprintf(label, sizeof label, "capture %dx%d (BitBlt + copy)", cap.width(),
                          cap.height());
            print(label, t);
        } else {
            std::printf("  capture: no screen available\n");
        }
    }
#else
    std::printf("media_bench (native build: portable pieces), %d rounds per figure\n", rounds);
#endif

    struct Size {
        std::uint32_t w, h;
    };
    for (const Size size : {Size{1920, 1080}, Size{2560, 1440}}) {
        const media::ScreenFrame desk = test::desktop_picture(size.w, size.h);
        std::printf("\n%ux%u desktop-like frame\n", size.w, size.h);

        // The two sizes and two targets mix whole and fractional ratios: 1920 to 960 and 2560 to
        // 1280 are exactly 2:1, while 1920 to 1280 is 1.5:1 and 2560 to 960 about 2.67:1.
        for (std::uint32_t target : {960u, 1280u}) {
            // Both frames live outside the lambdas, so after the warm-up the timed rounds write
            // into existing buffers. They also keep the last results for the byte comparison
            // below.
            media::ScreenFrame scaled;
            media::ScreenFrame reference;
            const Timing ours =
                measure(rounds, [&] { media::scale_to_width_into(desk, target, scaled); });
            // The returned frame is a temporary that dies inside the timed call, so allocating and
            // freeing it are both counted. Storing one pixel in the volatile `sink` makes the
            // result used.
            const Timing alloc =
                measure(rounds, [&] { sink = media::scale_to_width(desk, target).pixels[0]; });
            const Timing plain =
                measure(rounds, [&] { test::reference_scale_into(desk, target, reference); });
            char label[64], extra[96];
            std::snprintf(label, sizeof label, "scale to %u (buffer reused)", target);
            // A ratio above 1 means the plain loop is slower: 12 ms against 3 ms prints 4.0x. The
            // byte comparison runs here, outside the timed calls.
            std::snprintf(extra, sizeof extra, "reference/ours %.1fx, identical bytes: %s",
                          plain.median_ms / ours.median_ms,
                          scaled.pixels == reference.pixels ? "yes" : "NO");
            print(label, ours, extra);
            std::snprintf(label, sizeof label, "scale to %u (new frame each time)", target);
            print(label, alloc);
            std::snprintf(label, sizeof label, "scale to %u, plain loop (buffer reused)", target);
            print(label, plain);
        }

#ifdef _WIN32
        for (int quality : {35, 62, 95}) {
            std::vector<std::uint8_t> jpeg;
            // The decode timings below read the `jpeg` these rounds leave behind, so encoding has
            // to come first.
            const Timing enc = measure(
                rounds, [&] { static_cast<void>(media::encode_jpeg(desk, quality, jpeg)); });
            media::DecodedFrame decoded;
            // Overwritten in each round, so the printed verdict is that of the last decode.
            bool ok = false;
            const Timing dec = measure(rounds, [&] { ok = media::decode_jpeg(jpeg, decoded); });
            char label[64], extra[64];
            std::snprintf(label, sizeof label, "JPEG encode q%d", quality);
            std::snprintf(extra, sizeof extra, "%zu bytes", jpeg.size());
            print(label, enc, extra);
            std::vector<std::uint8_t> reference;
            const Timing ref = measure(rounds, [&] {
                static_cast<void>(media::encode_jpeg_reference(desk, quality, reference));
            });
            std::snprintf(label, sizeof label, "JPEG encode q%d, WIC bitmap (reference)", quality);
            // The two encoders are compared by size and time only; unlike the decoders below,
            // their output is not checked for equality.
            std::snprintf(extra, sizeof extra, "%zu bytes, reference/ours %.2fx", reference.size(),
                          ref.median_ms / enc.median_ms);
            print(label, ref, extra);
            std::snprintf(label, sizeof label, "JPEG decode q%d", quality);
            print(label, dec, ok ? "" : "FAILED");
            media::DecodedFrame converted;
            bool same = false;
            const Timing dec_ref = measure(rounds, [&] {
                // The && skips the pixel comparison when the reference decode fails, which then
                // prints as NO.
                same = media::decode_jpeg_reference(jpeg, converted) &&
                       converted.pixels == decoded.pixels;
            });
            std::snprintf(label, sizeof label, "JPEG decode q%d, WIC converter (reference)",
                          quality);
            std::snprintf(extra, sizeof extra, "reference/ours %.2fx, identical pixels: %s",
                          dec_ref.median_ms / dec.median_ms, same ? "yes" : "NO");
            print(label, dec_ref, extra);
            // Written after the timings, so disk access is in none of them. Size and quality are
            // part of the name, as in desktop_1920x1080_q35.jpg, so no picture of a run replaces
            // another.
            if (!out_dir.empty()) {
                char name[96];
                std::snprintf(name, sizeof name, "%s/desktop_%ux%u_q%d.jpg", out_dir.c_str(),
                              size.w, size.h, quality);
                if (FILE* f = std::fopen(name, "wb")) {
                    std::fwrite(jpeg.data(), 1, jpeg.size(), f);
                    std::fclose(f);
                }
            }
        }
        // The source frame is saved once per size as a lossless PNG, to hold against the JPEGs of
        // each quality.
        if (!out_dir.empty()) {
            char name[96];
            std::snprintf(name, sizeof name, "%s/desktop_%ux%u.png", out_dir.c_str(), size.w,
                          size.h);
            if (!render::write_png_file(name, desk.width, desk.height, desk.stride, desk.pixels)) {
                std::printf("  writing %s failed\n", name);
            }
        }
#endif
    }

    std::printf("\nchunking and reassembly of a 100000-byte frame\n");
    {
        std::vector<std::uint8_t> jpeg(100000);
        for (std::size_t i = 0; i < jpeg.size(); ++i) jpeg[i] = std::uint8_t(i * 131 + 7);
        // Gives the filler the opening FF D8 FF and closing FF D9 of a JPEG. The last two indexes
        // are tied to the length of 100000 and must change with it.
        jpeg[0] = 0xFF, jpeg[1] = 0xD8, jpeg[2] = 0xFF, jpeg[99998] = 0xFF, jpeg[99999] = 0xD9;
        std::size_t joined = 0;
        // Stands in for the decoder so only the assembly itself is timed.
        client::FrameAssembler assembler([&joined](protocol::ByteView v, media::DecodedFrame&) {
            joined = v.size();
            return true;
        });
        media::DecodedFrame out;
        // Wraps from 255 to 0. At the default 15 rounds the second measurement makes 300 timed
        // calls and a warm-up, 301 frames, so the number wraps once. The first measurement leaves
        // it at 0.
        std::uint8_t frame_id = 0;
        std::vector<protocol::Bytes> pieces;
        const Timing split = measure(rounds * 20, [&] {
            pieces = host::split_frame(host::make_chunk_header(frame_id, 100000, 960, 540), jpeg);
        });
        // Includes the warm-up frame, so with every frame completed the default run shows 301, not
        // 300.
        int completed = 0;
        const Timing both = measure(rounds * 20, [&] {
            pieces = host::split_frame(host::make_chunk_header(frame_id++, 100000, 960, 540), jpeg);
            // Chunks go in just as split_frame ordered them, with none lost or repeated, so this
            // times the undisturbed case.
            for (const auto& p : pieces) completed += assembler.add_chunk(p, out);
        });
        char extra[64];
        std::snprintf(extra, sizeof extra, "%zu chunks", pieces.size());
        print("split_frame", split, extra);
        std::snprintf(extra, sizeof extra, "frames completed %d, bytes %zu", completed, joined);
        print("split_frame + FrameAssembler::add_chunk", both, extra);
    }
    // A "NO" or "FAILED" above shows only in the printed lines; the exit code does not reflect it.
    return 0;
}
