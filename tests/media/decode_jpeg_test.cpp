/*
 * Checks the JPEG decoder on pictures made by the project's own encoder: what it refuses, how it
 * fills and reuses the output frame, and whether several threads can decode at once. The encoder
 * and decoder need COM on the calling thread, so it is set up for the main thread before any test
 * runs, and each worker thread sets it up for itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <windows.h>
#include <objbase.h>

#include "media/jpeg_decode_win.h"
#include "media/jpeg_encode_win.h"

using kelu::media::decode_jpeg;
using kelu::media::DecodedFrame;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Runs during static initialization, on the thread that later runs the tests. It is never undone,
// so COM stays ready for all of them.
const bool com_ready = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));

Bytes encoded(std::uint32_t w, std::uint32_t h) {
    kelu::media::ScreenFrame f;
    f.width = w;
    f.height = h;
    f.stride = w * 4;
    f.pixels.assign(std::size_t{f.stride} * h, 0);
    // All four bytes of a pixel get the same value, at most 250, so the fourth byte is never 255
    // in the input.
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::uint8_t(i / 4 % 251);
    Bytes jpeg;
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions that return void.
    EXPECT_TRUE(kelu::media::encode_jpeg(f, 62, jpeg));
    return jpeg;
}

}  // namespace

TEST(DecodeJpeg, RefusesWhatIsNotAWholeJpeg) {
    ASSERT_TRUE(com_ready);
    DecodedFrame out;
    EXPECT_FALSE(decode_jpeg(Bytes{0xFF, 0xD8, 0xFF}, out));
    EXPECT_FALSE(decode_jpeg(Bytes{0xFF, 0xD8, 0xFF, 0xD9}, out));  // markers only
    Bytes jpeg = encoded(32, 16);
    // The intact picture must decode first; otherwise the refusals below would prove nothing about
    // the damage.
    ASSERT_TRUE(decode_jpeg(jpeg, out));
    Bytes trailing = jpeg;
    trailing.push_back(0);
    EXPECT_FALSE(decode_jpeg(trailing, out));
    const Bytes truncated(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
    EXPECT_FALSE(decode_jpeg(truncated, out));
    Bytes corrupt = jpeg;
    // Overwrites the 0xFF that opens the marker after the two-byte start marker. Both ends of the
    // data still look right, so the fault lies only inside.
    corrupt[2] = 0x00;
    EXPECT_FALSE(decode_jpeg(corrupt, out));
}

TEST(DecodeJpeg, ResizesToTheNewPictureAndReusesTheBuffer) {
    ASSERT_TRUE(com_ready);
    DecodedFrame out;
    ASSERT_TRUE(decode_jpeg(encoded(1280, 720), out));
    EXPECT_EQ(out.pixels.size(), 1280u * 720 * 4);
    const Bytes full_hd = encoded(1920, 1080);
    ASSERT_TRUE(decode_jpeg(full_hd, out));
    EXPECT_EQ(out.width, 1920u);
    EXPECT_EQ(out.height, 1080u);
    EXPECT_EQ(out.stride, 7680);
    EXPECT_EQ(out.pixels.size(), 8294400u);
    // Taken after the change to 1920x1080, as growing from the smaller picture may move the
    // buffer.
    const std::uint8_t* buffer = out.pixels.data();
    const Bytes before = out.pixels;
    ASSERT_TRUE(decode_jpeg(full_hd, out));
    EXPECT_EQ(out.pixels.data(), buffer);  // same size: no new allocation
    EXPECT_EQ(out.pixels, before);
    // JPEG stores no alpha and the source held other values, so the decoder itself must write 255.
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) ASSERT_EQ(out.pixels[i], 255);
}

TEST(DecodeJpeg, DecodesOnSeveralThreadsAtOnce) {
    ASSERT_TRUE(com_ready);
    const Bytes jpeg = encoded(320, 200);
    DecodedFrame reference;
    ASSERT_TRUE(decode_jpeg(jpeg, reference));
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The threads share only data they read and the atomic counter; each decodes into its own
        // frame. A failed or differing decode shows as a total below 4 x 10.
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            DecodedFrame out;
            for (int i = 0; i < 10; ++i) {
                if (decode_jpeg(jpeg, out) && out.pixels == reference.pixels) ++good;
            }
            CoUninitialize();
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 40);
}

TEST(DecodeJpeg, RefusesPicturesLargerThanAnyScreen) {
    ASSERT_TRUE(com_ready);
    DecodedFrame out;
    // 16384 is the largest side accepted, in either direction. The other side is only 8, so the
    // refusals come from the length of one side and not from the amount of memory.
    EXPECT_TRUE(decode_jpeg(encoded(16384, 8), out));
    EXPECT_EQ(out.width, 16384u);
    EXPECT_FALSE(decode_jpeg(encoded(16385, 8), out));
    EXPECT_FALSE(decode_jpeg(encoded(8, 16385), out));
}
